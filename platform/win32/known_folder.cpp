/*
 * Asks the shell for a known folder and returns its path as UTF-8.
 */
#include "platform/win32/known_folder.h"

#include "platform/win32/wide.h"

namespace tw::platform::win32 {

std::optional<std::string> known_folder(const KNOWNFOLDERID& id, HANDLE token, DWORD flags) {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, flags, token, &path);
    std::optional<std::string> folder;
    if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') folder = narrow(path);
    // Needed after a failure too; freeing null does nothing.
    CoTaskMemFree(path);
    return folder;
}

}  // namespace tw::platform::win32
