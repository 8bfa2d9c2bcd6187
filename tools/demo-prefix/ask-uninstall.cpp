// ask-uninstall — a demo uninstaller that asks before it removes anything: it opens a window with
// a "Remove" button and waits for a click, as many real uninstallers do when their silent
// switches are missing or ignored. The demo prefix registers it for one program; the Wine tests
// use it to see a batch wait for the user.
//
//   ask-uninstall.exe [--key ROOT\PATH] [--title TEXT] [other arguments, ignored]
//
//   --key     the registry key deleted (with its subkeys) when "Remove" is clicked; ROOT is HKLM
//             or HKCU
//   --title   the window's title; default "Remove program"
//
// "Remove" deletes the key and ends with exit code 0; closing the window ends with 1602 (the
// Windows Installer's "cancelled by the user") and changes nothing. Silent switches (/S) are
// ignored: this uninstaller always asks.

#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <string>

namespace {

constexpr int kRemoveButton = 1;
constexpr UINT kExitCancelled = 1602;

std::wstring g_key;
UINT g_exit = kExitCancelled;

bool delete_key(const std::wstring& spec) {
    const auto cut = spec.find(L'\\');
    if (cut == std::wstring::npos) return false;
    const std::wstring root = spec.substr(0, cut);
    HKEY hive = nullptr;
    if (root == L"HKLM") hive = HKEY_LOCAL_MACHINE;
    if (root == L"HKCU") hive = HKEY_CURRENT_USER;
    if (hive == nullptr) return false;
    return RegDeleteTreeW(hive, spec.substr(cut + 1).c_str()) == ERROR_SUCCESS;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            CreateWindowExW(0, L"STATIC", L"Remove this program and all of its files?",
                            WS_CHILD | WS_VISIBLE, 16, 16, 300, 20, window, nullptr,
                            create->hInstance, nullptr);
            CreateWindowExW(0, L"BUTTON", L"Remove", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 110,
                            56, 110, 30, window,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRemoveButton)),
                            create->hInstance, nullptr);
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wparam) == kRemoveButton && HIWORD(wparam) == BN_CLICKED) {
                g_exit = g_key.empty() || delete_key(g_key) ? 0 : 1;
                DestroyWindow(window);
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(static_cast<int>(g_exit));
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    std::wstring title = L"Remove program";
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv != nullptr && i + 1 < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--key") g_key = argv[++i];
        if (arg == L"--title") title = argv[++i];
    }
    if (argv != nullptr) LocalFree(argv);

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = L"TidewickDemoAskUninstall";
    if (RegisterClassW(&window_class) == 0) return 1;
    HWND window =
        CreateWindowExW(0, window_class.lpszClassName, title.c_str(),
                        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                        CW_USEDEFAULT, 340, 140, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    ShowWindow(window, show == SW_HIDE ? SW_SHOWNORMAL : show);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return static_cast<int>(g_exit);
}
