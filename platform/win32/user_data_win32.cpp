// Removing per-user data without following links. Every entry is opened once, as itself (a link
// as the link), and deleted through that same handle, and only after the handle shows it is
// where the listing said it is: its final path is the tree's own final path followed by the
// entry's name. A link, or an entry swapped for one while the removal runs, resolves somewhere
// else and is left alone; a link that opens as itself is deleted as the link.
#include <windows.h>

#include "platform/user_data.h"
#include "platform/win32/filesystem_win32.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace tw::platform {

namespace {

using win32::narrow;
using win32::widen;

win32::UniqueHandle open_as_itself(const std::wstring& path, DWORD access) {
    return win32::UniqueHandle(CreateFileW(
        path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// The final path without its "\\?\" mark, as the entries' own names are joined to it.
std::wstring final_path(HANDLE handle) {
    std::wstring path = win32::final_path_of(handle);
    const std::wstring_view marker = L"\\\\?\\";
    if (path.starts_with(marker)) path.erase(0, marker.size());
    return path;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool delete_through(HANDLE handle) {
    FILE_DISPOSITION_INFO dispose{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof dispose) !=
           FALSE;
}

class TreeRemoval {
  public:
    std::vector<std::string> left;

    // `path` is how the entry is reached, `expected` where it must turn out to be.
    void remove(const std::wstring& path, const std::wstring& expected) {
        DWORD attributes = 0;
        // A folder is listed through a handle that does not ask for deletion, which a listing
        // opened beside it would have to share.
        auto entry = open_checked(path, expected, FILE_READ_ATTRIBUTES, attributes);
        if (!entry.valid()) return;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            for (const std::wstring& name : names_in(path)) {
                remove(path + L"\\" + name, expected + L"\\" + name);
            }
        }
        entry = open_checked(path, expected, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             attributes);
        if (!entry.valid()) return;
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            FILE_BASIC_INFO basic{};
            basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
            if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(entry.get(), FileBasicInfo, &basic, sizeof basic);
        }
        if (!delete_through(entry.get())) left.push_back(narrow(path));
    }

  private:
    // The entry opened as itself, if it is a link (to be deleted as the link) or is found at
    // `expected`; otherwise nothing, with the entry listed as left behind (unless it is gone).
    win32::UniqueHandle open_checked(const std::wstring& path, const std::wstring& expected,
                                     DWORD access, DWORD& attributes) {
        win32::UniqueHandle entry = open_as_itself(path, access);
        if (!entry.valid()) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                left.push_back(narrow(path));
            }
            return entry;
        }
        FILE_ATTRIBUTE_TAG_INFO info{};
        if (!GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info)) {
            left.push_back(narrow(path));
            return {};
        }
        attributes = info.FileAttributes;
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return entry;
        if (!same_path(final_path(entry.get()), expected)) {
            left.push_back(narrow(path));  // reached through a link: not ours to delete
            return {};
        }
        return entry;
    }

    static std::vector<std::wstring> names_in(const std::wstring& folder) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        win32::UniqueFindHandle find(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic,
                                                      &found, FindExSearchNameMatch, nullptr, 0));
        if (!find.valid()) return names;
        do {
            const std::wstring_view name = found.cFileName;
            if (name != L"." && name != L"..") names.emplace_back(name);
        } while (FindNextFileW(find.get(), &found));
        return names;
    }
};

}  // namespace

std::optional<std::string> local_app_data() {
    return win32::known_folder(FOLDERID_LocalAppData);
}

bool is_link(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::vector<std::string> remove_tree(const std::string& folder) {
    TreeRemoval removal;
    const std::wstring root = widen(folder);
    // Where the tree itself is, after any link above it: its entries must be found there.
    const std::wstring parent = root.substr(0, root.find_last_of(L'\\'));
    win32::UniqueHandle above(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    if (!above.valid()) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            removal.left.push_back(folder);
        }
        return removal.left;
    }
    const std::wstring parent_final = final_path(above.get());
    if (parent_final.empty()) return {folder};
    removal.remove(root, parent_final + root.substr(root.find_last_of(L'\\')));
    return removal.left;
}

}  // namespace tw::platform
