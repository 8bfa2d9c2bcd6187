// The signed-in user's own, unelevated token: the one the desktop shell runs with. What the user
// controls (their own uninstall entries, links) is started with it, never with this process's
// administrator token.
#pragma once

#include <string>

#include "platform/win32/unique_handle.h"

namespace tw::platform::win32 {

// A primary token duplicated from the process that owns the desktop shell's window, as Windows'
// own tools obtain it; invalid, with the reason in `why`, when there is no such window or its
// token cannot be had, or when that token holds administrator rights itself (a shell started
// elevated gives nothing to step down to).
UniqueHandle signed_in_user_token(std::string& why);

// Whether `token` is an elevated one. Anything that cannot be asked counts as elevated.
bool token_is_elevated(HANDLE token);

}  // namespace tw::platform::win32
