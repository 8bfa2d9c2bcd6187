// no_stderr_launch.exe PROGRAM [ARGS...] — starts PROGRAM the way Explorer starts a program:
// no standard input, output or error, no handle inherited. Waits for it (two minutes at most),
// prints "exit N" and ends with the same status; 125 when it cannot start or wait for it.
#include <windows.h>

#include <cstdio>

#include "platform/seams.h"
#include "platform/win32/wide.h"
#include "text/windows_command_line.h"

int main() {
    const auto args = tw::platform::program_arguments();
    if (!args || args->empty()) {
        std::fprintf(stderr, "usage: no_stderr_launch.exe PROGRAM [ARGS...]\n");
        return 125;
    }
    const std::vector<std::string> rest(args->begin() + 1, args->end());
    std::wstring command =
        tw::platform::win32::widen(tw::text::build_command_line(args->front(), rest));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // all three left null
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(tw::platform::win32::widen(args->front()).c_str(), command.data(), nullptr,
                        nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "no_stderr_launch: cannot start %s: %lu\n", args->front().c_str(),
                     GetLastError());
        return 125;
    }
    CloseHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "no_stderr_launch: %s did not end within two minutes\n",
                     args->front().c_str());
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
        return 125;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    std::printf("exit %lu\n", status);
    return static_cast<int>(status);
}
