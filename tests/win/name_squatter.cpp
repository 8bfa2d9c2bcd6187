// name_squatter.exe [--limited] [--window CLASS] READY_FILE [NAME...] — a program of a user
// without administrator rights that takes names Tidewick uses, as an ordinary program would
// (default security, owned by its creator): a mutex under each NAME, and with --window a
// message-only window of class CLASS. Once it holds them all it writes READY_FILE, holding
// "elevated=0" or "elevated=1"; every WM_COPYDATA its window receives appends a line to
// READY_FILE.copydata. It keeps them until it is ended (at most ten minutes). With --limited it
// runs the rest in a child started with the limited twin of its own token (an administrator's
// token without administrator rights, as Windows and Wine give one) and ends with that child.
// Exits 1 when a name cannot be taken or the limited child cannot be started.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/elevation.h"
#include "platform/seams.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace {

std::filesystem::path copydata_file;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        std::ofstream(copydata_file, std::ios::app) << "copydata\n";
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Runs this program again, without --limited, under the limited twin of this process's token.
int run_limited() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return 1;
    const tw::platform::win32::UniqueHandle token(raw);
    TOKEN_LINKED_TOKEN linked{};
    DWORD returned = 0;
    if (!GetTokenInformation(token.get(), TokenLinkedToken, &linked, sizeof linked, &returned)) {
        std::fprintf(stderr, "no limited token: error %lu\n", GetLastError());
        return 1;
    }
    const tw::platform::win32::UniqueHandle limited(linked.LinkedToken);
    std::wstring command_line = GetCommandLineW();
    const auto at = command_line.find(L" --limited");
    if (at == std::wstring::npos) return 1;
    command_line.erase(at, 10);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessAsUserW(limited.get(), nullptr, command_line.data(), nullptr, nullptr, FALSE,
                              0, nullptr, nullptr, &startup, &child)) {
        std::fprintf(stderr, "cannot start the limited child: error %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    return static_cast<int>(code);
}

}  // namespace

int main() {
    const auto parsed = tw::platform::program_arguments();
    if (!parsed) return 125;
    std::vector<std::string> args = *parsed;
    if (!args.empty() && args[0] == "--limited") return run_limited();
    std::wstring window_class;
    if (args.size() >= 2 && args[0] == "--window") {
        window_class = tw::platform::win32::widen(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return 125;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (CreateMutexW(nullptr, TRUE, tw::platform::win32::widen(args[i]).c_str()) == nullptr) {
            std::fprintf(stderr, "cannot take %s: error %lu\n", args[i].c_str(), GetLastError());
            return 1;
        }
    }
    const std::wstring ready = tw::platform::win32::widen(args[0]);
    copydata_file = ready + L".copydata";
    if (!window_class.empty()) {
        WNDCLASSW klass{};
        klass.lpfnWndProc = &window_proc;
        klass.hInstance = GetModuleHandleW(nullptr);
        klass.lpszClassName = window_class.c_str();
        RegisterClassW(&klass);
        if (CreateWindowExW(0, window_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr) == nullptr) {
            std::fprintf(stderr, "cannot make the window: error %lu\n", GetLastError());
            return 1;
        }
    }
    std::ofstream(std::filesystem::path(ready))
        << "elevated=" << (tw::platform::process_is_elevated() ? 1 : 0) << "\n";
    const UINT_PTR timer = SetTimer(nullptr, 0, 10 * 60 * 1000, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.wParam == timer) break;
        DispatchMessageW(&message);
    }
    return 0;
}
