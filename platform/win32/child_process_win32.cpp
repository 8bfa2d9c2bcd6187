/*
 * Starts a program with this process's environment plus the request's extra variables, and keeps
 * its process handle so that it can be polled and ended. start_child builds the command line and
 * the environment block, passes both to CreateProcessW and hands the process handle to a
 * Win32Child. Destroying that object does not end the child; terminate() has to be called for
 * that.
 */
#include <windows.h>

#include <cwctype>
#include <string_view>

#include "platform/child_process.h"
#include "platform/os_error.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "text/windows_command_line.h"

namespace tw::platform {

namespace {

using win32::UniqueHandle;

class Win32Child final : public ChildProcess {
  public:
    explicit Win32Child(HANDLE process) : process_(process) {}

    bool running() override {
        // Wine starts a Linux program without a Windows process handle; such a child's life is
        // seen by its owner through the connection it makes instead.
        if (!process_.valid()) return false;
        // A zero timeout asks without blocking; a wait that fails also counts as not running.
        return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
    }

    void terminate() override {
        if (!running()) return;
        TerminateProcess(process_.get(), 1);
        // TerminateProcess returns before the process is gone, so this waits for its end, five
        // seconds at most.
        WaitForSingleObject(process_.get(), 5000);
    }

  private:
    UniqueHandle process_;
};

// Windows ignores case in variable names, so "Path" and "PATH" must match here. The length check
// keeps b[i] in range.
bool same_name(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    }
    return true;
}

// Our own environment block with the extra variables set, in the double-NUL-terminated form
// CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const ChildRequest& request) {
    std::vector<std::pair<std::wstring, std::wstring>> extras;
    for (const auto& [name, value] : request.extra_environment) {
        extras.emplace_back(win32::widen(name), win32::widen(value));
    }
    std::wstring block;
    if (wchar_t* inherited = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = inherited; *entry != L'\0';) {
            std::wstring_view text(entry);
            // Entries such as "=C:=C:\\" begin with '=': the name ends at the next one.
            std::size_t equals = text.find(L'=', 1);
            // For "=C:=C:\\" the search from index 1 stops at 3, giving "=C:".
            std::wstring_view name = text.substr(0, equals);
            bool overridden = false;
            for (const auto& extra : extras)
                overridden = overridden || same_name(name, extra.first);
            if (!overridden) {
                block.append(text);
                block.push_back(L'\0');
            }
            entry += text.size() + 1;
        }
        FreeEnvironmentStringsW(inherited);
    }
    for (const auto& [name, value] : extras) {
        block += name + L"=" + value;
        block.push_back(L'\0');
    }
    // Each entry brought its own NUL; this one ends the block.
    block.push_back(L'\0');
    return block;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_child(const ChildRequest& request) {
    std::wstring application = win32::widen(request.program);
    std::wstring command_line =
        win32::widen(text::build_command_line(request.program, request.args));
    std::wstring environment = environment_block(request);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable buffer. Naming the
    // application separately avoids a search along the path, and FALSE keeps our handles out of
    // the child.
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &info)) {
        return Error{"cannot start " + request.program + ": " + format_os_error(GetLastError())};
    }
    // Owned only so that it is closed on return.
    UniqueHandle thread(info.hThread);
    return std::unique_ptr<ChildProcess>(std::make_unique<Win32Child>(info.hProcess));
}

}  // namespace tw::platform
