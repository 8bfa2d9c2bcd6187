/*
 * Asks the current process's own token whether it is elevated; a token that cannot be opened or
 * queried counts as not elevated, so false also covers failure.
 */
#include <windows.h>

#include "platform/elevation.h"
#include "platform/win32/unique_handle.h"

namespace tw::platform {

bool process_is_elevated() {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return false;
    const win32::UniqueHandle token(raw_token);
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    const BOOL ok =
        GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &returned);
    return ok && elevation.TokenIsElevated != 0;
}

}  // namespace tw::platform
