/*
 * Finds the running program's path, ends the process at once, and starts other programs either
 * unattended or with a handshake. For the handshake, the child inherits an event and learns its
 * handle value from a command line switch. The parent then waits on both the event and the child
 * process, so it can tell a takeover from an early exit or a timeout.
 */
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/self_process.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "text/windows_command_line.h"

namespace tw::platform {

// Doubles the buffer until the path fits. A cut path is reported with a length equal to the buffer
// size, so only a smaller length counts as complete. From 260 the sizes run 520, 1040 and so on to
// 33280, where it gives up.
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
    // Ends the process without running exit handlers or DLL detach code; ExitProcess is reached
    // only if this call fails.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

std::optional<Error> start_detached(const std::string& program,
                                    const std::vector<std::string>& args) {
    // Kept in a modifiable string because CreateProcessW may write into the command line it is
    // given.
    std::wstring command_line = win32::widen(text::build_command_line(program, args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(win32::widen(program).c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
        return Error{format_os_error(GetLastError())};
    }
    // Closing these handles does not end the child; it only gives up our hold on it.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return std::nullopt;
}

std::optional<Error> start_and_await_ready(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const std::string& ready_switch,
                                           std::chrono::milliseconds bound) {
    const auto failed = [](const std::string& what) {
        return Error{what + ": " + format_os_error(GetLastError())};
    };
    // Unnamed, so no other program can open it by name or plant one in its place; inheritable,
    // and handed to this one child alone.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Manual reset, initially unset: once signalled it stays so, and a later check still sees it.
    win32::UniqueHandle ready(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    if (!ready.valid()) return failed("the installer's signal cannot be made");

    SIZE_T size = 0;
    // This first call is expected to fail; it only reports the size needed.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (size == 0 || !InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        return failed("the installer's start cannot be prepared");
    }
    // Declared after storage, so the list is deleted before its memory is freed.
    struct DeleteList {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~DeleteList() { DeleteProcThreadAttributeList(list); }
    } delete_list{attributes};
    // The attribute list keeps a pointer to this array, which must therefore outlive the
    // CreateProcessW call.
    HANDLE inherited[1] = {ready.get()};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        return failed("the installer's start cannot be prepared");
    }

    std::vector<std::string> all = args;
    // An inherited handle has the same value in the child, so the number is enough: handle 0x1A4
    // is passed as the switch followed by 420.
    all.push_back(ready_switch + std::to_string(static_cast<unsigned long long>(
                                     reinterpret_cast<std::uintptr_t>(ready.get()))));
    std::wstring command_line = win32::widen(text::build_command_line(program, all));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(win32::widen(program).c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
        return failed("the installer cannot be started");
    }
    CloseHandle(info.hThread);
    win32::UniqueHandle process(info.hProcess);

    // The event comes first because the lowest signalled index is reported: if both are set, the
    // takeover wins.
    const HANDLE waited[2] = {ready.get(), process.get()};
    const DWORD seconds =
        static_cast<DWORD>(std::chrono::duration_cast<std::chrono::seconds>(bound).count());
    switch (WaitForMultipleObjects(2, waited, FALSE, static_cast<DWORD>(bound.count()))) {
        case WAIT_OBJECT_0:
            return std::nullopt;
        case WAIT_OBJECT_0 + 1: {
            // It may have set the event just before it ended.
            if (WaitForSingleObject(ready.get(), 0) == WAIT_OBJECT_0) return std::nullopt;
            DWORD code = 0;
            GetExitCodeProcess(process.get(), &code);
            return Error{"the installer ended (exit code " + std::to_string(code) +
                         ") before it had taken over"};
        }
        // The child is not ended here and may still be running when the caller gets this error.
        case WAIT_TIMEOUT:
            return Error{"the installer did not say it had taken over within " +
                         std::to_string(seconds) + " seconds"};
        default:
            return failed("waiting for the installer failed");
    }
}

}  // namespace tw::platform
