#include <windows.h>

#include "platform/os_error.h"
#include "platform/self_process.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "text/windows_command_line.h"

namespace tw::platform {

std::optional<std::string> own_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return win32::narrow(buffer);
        }
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

void end_process_now(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

std::optional<Error> start_detached(const std::string& program,
                                    const std::vector<std::string>& args) {
    std::wstring command_line = win32::widen(text::build_command_line(program, args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(win32::widen(program).c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
        return Error{format_os_error(GetLastError())};
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return std::nullopt;
}

}  // namespace tw::platform
