// The Win32 file-system seam and the walk over real folders under Wine. Wine cannot make
// symbolic links or junctions, so link handling is tested natively and as pure rules; here the
// plumbing is: listings, lengths, hidden files, long paths, final paths and folder identity.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/filesystem_win32.h"
#include "platform/win32/wide.h"
#include "size/folders.h"
#include "size/measure.h"

namespace tw {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

// A fresh folder under the temporary folder, removed with everything in it afterwards.
class SizeWin32Tree : public ::testing::Test {
  protected:
    // GetTempPathW returns the length without the terminator, and its path ends in a backslash, so
    // the folder name is appended directly.
    SizeWin32Tree() {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        // The process id and the tick count keep runs apart. CreateDirectoryW fails on a folder
        // that already exists, so a clash fails the test instead of mixing two trees.
        root_ = std::wstring(temp, length) + L"tidewick-size-" +
                std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
        EXPECT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    }
    ~SizeWin32Tree() override { remove_tree(L"\\\\?\\" + root_); }

    std::string root() const { return narrow(root_); }

    // CreateDirectoryW makes only the last part of a path, so each prefix is created in turn:
    // "App\data\a" makes App, then App\data, then App\data\a. Results are ignored because a parent
    // often exists already from an earlier write.
    void make_folder(const std::wstring& relative) {
        std::wstring path = L"\\\\?\\" + root_;
        std::size_t start = 0;
        while (start <= relative.size()) {
            const std::size_t end = relative.find(L'\\', start);
            // For the last part `end` is npos, and the huge count that results is cut by substr to
            // the rest of the string.
            path += L"\\" + relative.substr(start, end - start);
            CreateDirectoryW(path.c_str(), nullptr);
            if (end == std::wstring::npos) break;
            start = end + 1;
        }
    }
    // Makes the parent folders first, then a file of exactly `bytes` bytes. A failed ASSERT leaves
    // only this helper, not the calling test.
    void write(const std::wstring& relative, std::size_t bytes, DWORD attributes = 0) {
        const std::size_t slash = relative.rfind(L'\\');
        if (slash != std::wstring::npos) make_folder(relative.substr(0, slash));
        const std::wstring path = L"\\\\?\\" + root_ + L"\\" + relative;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const std::string data(bytes, 'x');
        DWORD written = 0;
        if (bytes > 0) WriteFile(file, data.data(), static_cast<DWORD>(bytes), &written, nullptr);
        CloseHandle(file);
        // An empty file skips WriteFile, so `written` keeps its initial 0 and the comparison still
        // holds.
        ASSERT_EQ(written, bytes);
        // Attributes come last, on the closed file, so creating and filling it does not depend on
        // them.
        if (attributes != 0) SetFileAttributesW(path.c_str(), attributes);
    }

  private:
    // Works depth first, because RemoveDirectoryW takes only an empty folder.
    static void remove_tree(const std::wstring& path) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring child = path + L"\\" + name;
                // DeleteFileW refuses a read-only file, so the attributes are reset first. The
                // folder test below reads the copy in `data`, which this call does not change.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    remove_tree(child);
                } else {
                    DeleteFileW(child.c_str());
                }
            } while (FindNextFileW(find, &data));
            // The search handle has to be closed before the folder is removed, since an open
            // handle on it can keep it in place.
            FindClose(find);
        }
        RemoveDirectoryW(path.c_str());
    }

    std::wstring root_;
};

TEST_F(SizeWin32Tree, WalksEveryFileOnce) {
    write(L"App\\app.exe", 70000);
    write(L"App\\readme.txt", 5);
    write(L"App\\hidden.dat", 300, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    write(L"App\\data\\a\\b\\c\\deep.bin", 4096);
    write(L"App\\empty.txt", 0);
    make_folder(L"App\\nothing\\inside");
    for (int i = 0; i < 300; ++i) write(L"App\\many\\f" + std::to_wstring(i), 10);

    platform::win32::Win32FileSystem fs;
    // The sum is 77,401: the hidden system file counts like the others, while the empty file and
    // the empty folders add nothing.
    const std::uint64_t expected = 70000 + 5 + 300 + 4096 + 300 * 10;
    EXPECT_EQ(size::measure_folder(fs, root() + "\\App"), expected);
    EXPECT_EQ(size::measure_folder(fs, root() + "\\App\\"), expected);
    EXPECT_EQ(size::measure_folder(fs, root() + "/App"), expected);
    // A missing folder and a path that names a file both measure 0.
    EXPECT_EQ(size::measure_folder(fs, root() + "\\Missing"), 0u);
    EXPECT_EQ(size::measure_folder(fs, root() + "\\App\\app.exe"), 0u);
}

TEST_F(SizeWin32Tree, WalksPathsLongerThanMaxPath) {
    // The relative path alone must pass the limit, however short the temporary path is. Starting
    // from 4 characters, each round adds 26, so the loop stops after 12 rounds at 316, above the
    // 300 asked for.
    std::wstring deep = L"Deep";
    while (deep.size() < MAX_PATH + 40) deep += L"\\a-rather-long-folder-name";
    write(deep + L"\\far.bin", 1234);
    write(L"Deep\\near.bin", 1);
    platform::win32::Win32FileSystem fs;
    // 1234 + 1: a walk that gave up at the long paths would return just the 1 byte of near.bin.
    EXPECT_EQ(size::measure_folder(fs, root() + "\\Deep"), 1235u);
}

TEST_F(SizeWin32Tree, FinalPathsAndFolderKeys) {
    write(L"Vendor\\App\\app.exe", 1);
    platform::win32::Win32FileSystem fs;
    const std::string app = root() + "\\Vendor\\App";

    EXPECT_TRUE(fs.is_directory(app));
    EXPECT_TRUE(fs.is_directory(app + "\\"));
    EXPECT_FALSE(fs.is_directory(app + "\\app.exe"));
    EXPECT_FALSE(fs.is_directory(app + "\\Missing"));
    EXPECT_FALSE(fs.is_directory(""));

    const auto final_path = fs.final_path(app + "\\..\\App\\.");
    ASSERT_TRUE(final_path);
    EXPECT_TRUE(final_path->starts_with("\\\\?\\")) << *final_path;
    EXPECT_TRUE(final_path->ends_with("\\Vendor\\App")) << *final_path;
    EXPECT_FALSE(fs.final_path(app + "\\Missing"));

    // The key is the normalised form of the final path, so a trailing backslash, other letter
    // case, forward slashes or a dot part all lead to the same key.
    const std::string key = size::folder_key(fs, app);
    EXPECT_EQ(key, size::guard_path(*final_path).normalized);
    EXPECT_EQ(size::folder_key(fs, app + "\\"), key);
    EXPECT_EQ(size::folder_key(fs, root() + "\\VENDOR\\app"), key);
    EXPECT_EQ(size::folder_key(fs, root() + "/Vendor/./App"), key);

    // Checked first because two empty results would compare equal and let the next line pass
    // without any identity having been read.
    EXPECT_TRUE(fs.directory_id(app));
    EXPECT_EQ(fs.directory_id(app), fs.directory_id(root() + "\\vendor\\..\\Vendor\\APP"));
    EXPECT_NE(fs.directory_id(app), fs.directory_id(root() + "\\Vendor"));
    EXPECT_FALSE(fs.directory_id(app + "\\app.exe"));

    // The tree lives below the temporary folder, which the guards refuse.
    EXPECT_FALSE(size::is_probe_folder_allowed(fs, app));
}

TEST(SizeWin32Guards, SystemFoldersOfThePrefixAreRefused) {
    platform::win32::Win32FileSystem fs;
    // Anything in the Windows folder belongs to the system, not to one program.
    for (const char* folder : {"C:\\Program Files", "C:\\windows", "C:\\Windows\\System32\\",
                               "C:\\ProgramData", "c:\\users", "C:\\", "C:\\Windows\\Fonts"}) {
        EXPECT_FALSE(size::is_probe_folder_allowed(fs, folder)) << folder;
    }
    // The counterpart to the refusals above: Program Files itself is refused, but one program's
    // folder below it is allowed, so a guard that refused everything would fail here.
    EXPECT_TRUE(size::is_probe_folder_allowed(fs, "C:\\Program Files\\Internet Explorer"));
}

}  // namespace
}  // namespace tw
