#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/filesystem.h"

namespace tw::platform::win32 {

// What `handle` names, as the file system reports it after every link ("\\?\C:\..."); empty
// when it will not say.
std::wstring final_path_of(HANDLE handle);

// Writes all of `bytes` to `handle`, in pieces of at most 1 MiB; false as soon as a write fails
// or writes nothing.
bool write_all(HANDLE handle, std::string_view bytes);

// Gives the file open as `handle` (with DELETE access) the full path `target`, replacing what has
// that name as a name: a link there is replaced, never followed. False with the system's error.
bool rename_by_handle(HANDLE handle, const std::wstring& target);

// The real file system. Listings use FindFirstFileExW with the basic information level and large
// fetches: attributes, reparse tag and length all come from the find data, so a file costs no
// call of its own.
class Win32FileSystem final : public FileSystem {
  public:
    PathKind probe_path(std::string_view path) override;
    bool is_directory(std::string_view path) override;
    std::optional<std::string> final_path(std::string_view path) override;
    std::optional<DirectoryId> directory_id(std::string_view path) override;
    bool list_directory(std::string_view directory, DirectoryVisitor& visitor) override;
    Result<FolderSecurity> security(std::string_view path) override;
};

}  // namespace tw::platform::win32
