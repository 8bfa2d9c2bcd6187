#pragma once

#include <string>

#include "platform/folder_security.h"

namespace tw::platform::win32 {

// The owner and access list of the file or folder `path`, links followed.
Result<FolderSecurity> read_security(const std::wstring& path);

}  // namespace tw::platform::win32
