// A folder Windows names for everyone (known folders), never taken from the environment, which
// another program of the user can change.
#pragma once

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <optional>
#include <string>

namespace tw::platform::win32 {

// The folder's path in UTF-8; nothing when Windows names none. `token`: the user whose folder
// it is (null: this process's own); `flags`: the known-folder flags (KF_FLAG_...).
std::optional<std::string> known_folder(const KNOWNFOLDERID& id, HANDLE token = nullptr,
                                        DWORD flags = 0);

}  // namespace tw::platform::win32
