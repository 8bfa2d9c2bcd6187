// The update's download folder and held file for real: a fresh folder under ProgramData that
// only administrators can change, and a file in it that nobody can write, delete or rename
// while it is held, and that still starts as a program.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/folder_trust.h"
#include "platform/held_file.h"
#include "platform/user_data.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "sillwork/update_folder.h"
#include "win_files.h"

namespace tw {
namespace {

using platform::win32::UniqueHandle;
using platform::win32::widen;

// Whether `path` can be opened with `access`, sharing everything; the error when not.
DWORD open_error(const std::string& path, DWORD access) {
    UniqueHandle file(CreateFileW(widen(path).c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    return file.valid() ? ERROR_SUCCESS : GetLastError();
}

// Starts `program` by path and waits for it (one minute at most); its exit code, or the reason
// it did not run.
std::string run(const std::string& program) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::wstring command = L"\"" + widen(program) + L"\"";
    if (!CreateProcessW(widen(program).c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        return "not started: " + std::to_string(GetLastError());
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.get(), 1);
        return "still running after a minute";
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return "exit " + std::to_string(code);
}

TEST(HeldFileWin32, NobodyChangesTheHeldFileYetItStarts) {
    platform::PrivateFiles& files = platform::system_private_files();
    platform::FolderPermissions& permissions = platform::system_folder_permissions();
    const auto folder = sillwork::fresh_update_folder(files, permissions, "TidewickHeldTest");
    ASSERT_TRUE(folder.ok()) << folder.error();
    const std::string program_data = files.program_data().value_or("?");
    EXPECT_EQ(folder.value().rfind(program_data + "\\TidewickHeldTest\\updates\\", 0), 0u)
        << folder.value();
    // As the system reports it: nobody but administrators and the system may change it.
    const auto security = permissions.read(folder.value());
    ASSERT_TRUE(security.ok()) << security.error();
    EXPECT_EQ(platform::fault_in_folder(security.value(), permissions.administrator_account()),
              std::nullopt);

    // A real program as the payload: instance_probe.exe ends with 125 when given no arguments.
    const std::string payload =
        testing::read_file(testing::module_folder() + "\\instance_probe.exe");
    ASSERT_GT(payload.size(), 1000u);
    const std::string path = folder.value() + "\\" + sillwork::kDownloadedInstallerName;
    {
        auto held = files.hold_new_file(path);
        ASSERT_TRUE(held.ok()) << held.error();
        platform::HeldFile& file = *held.value();
        EXPECT_EQ(file.path(), path);
        // Before its content is written, nobody else may open it at all.
        EXPECT_EQ(open_error(path, GENERIC_READ), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(files.hold_new_file(path).ok());  // never a second file of that name

        ASSERT_EQ(file.write(payload), std::nullopt);
        EXPECT_TRUE(file.write("again").has_value());
        const auto read = file.read_all(payload.size());
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_TRUE(read.value() == payload);
        EXPECT_FALSE(file.read_all(payload.size() - 1).ok());

        // The swapped-file window is closed: while held, the file cannot be opened for writing,
        // deleted, renamed or replaced by a rename over it...
        EXPECT_EQ(open_error(path, GENERIC_WRITE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(open_error(path, DELETE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(DeleteFileW(widen(path).c_str()));
        EXPECT_FALSE(MoveFileExW(widen(path).c_str(), widen(path + ".moved").c_str(), 0));
        const std::string other = folder.value() + "\\other.exe";
        testing::write_file(other, "MZ not the installer");
        EXPECT_FALSE(
            MoveFileExW(widen(other).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING));
        // ...but it is read, and started as a program, as it is.
        EXPECT_EQ(open_error(path, GENERIC_READ), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(run(path), "exit 125");
        EXPECT_TRUE(testing::read_file(path) == payload);
    }
    // Let go of, it is an ordinary file again: the refusals above were the hold's.
    EXPECT_EQ(open_error(path, GENERIC_WRITE), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(DeleteFileW(widen(path).c_str()));

    // The next download clears this one away and gets a folder of its own.
    const auto next = sillwork::fresh_update_folder(files, permissions, "TidewickHeldTest");
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_NE(next.value(), folder.value());
    EXPECT_EQ(GetFileAttributesW(widen(folder.value()).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(platform::remove_tree(program_data + "\\TidewickHeldTest").empty());
}

}  // namespace
}  // namespace tw
