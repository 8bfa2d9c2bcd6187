/*
 * Obtains the desktop user's token in steps that each need the one before: shell window, process
 * id, process handle, token, primary duplicate. The first step that fails ends the walk with an
 * invalid handle and its reason in the caller's string. The elevation test comes last, on the
 * duplicate itself, so what is handed out is what was tested.
 */
#include "platform/win32/user_token.h"

#include "platform/os_error.h"

namespace tw::platform::win32 {

bool token_is_elevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &returned)) {
        return true;
    }
    return elevation.TokenIsElevated != 0;
}

UniqueHandle signed_in_user_token(std::string& why) {
    const HWND shell = GetShellWindow();
    if (shell == nullptr) {
        why = "there is no desktop shell window to take the signed-in user's token from";
        return {};
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(shell, &pid);
    if (pid == 0) {
        why = "the desktop shell's process cannot be told";
        return {};
    }
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) {
        why = "the desktop shell's process cannot be opened: " + format_os_error(GetLastError());
        return {};
    }
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process.get(), TOKEN_DUPLICATE | TOKEN_QUERY, &raw)) {
        why = "the desktop shell's token cannot be opened: " + format_os_error(GetLastError());
        return {};
    }
    // Owned at once, so that the returns below close the shell's own token; only the duplicate
    // leaves this function.
    const UniqueHandle shell_token(raw);
    HANDLE duplicate = nullptr;
    const DWORD access = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                         TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID | TOKEN_IMPERSONATE;
    if (!DuplicateTokenEx(shell_token.get(), access, nullptr, SecurityImpersonation, TokenPrimary,
                          &duplicate)) {
        why = "the desktop shell's token cannot be duplicated: " + format_os_error(GetLastError());
        return {};
    }
    UniqueHandle token(duplicate);
    // A refused duplicate is closed by its owner on return.
    if (token_is_elevated(token.get())) {
        why = "the desktop shell runs with administrator rights itself";
        return {};
    }
    return token;
}

}  // namespace tw::platform::win32
