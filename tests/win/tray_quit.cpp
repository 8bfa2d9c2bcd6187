// tray_quit.exe — chooses Quit in the running Tidewick's tray menu as a user does: a right click
// on the icon opens the menu, and the keyboard picks its last item (Quit). Ends with 0 once the
// choice is sent; 1 when no tray window or no menu appeared within 20 s (saying which).
#include <windows.h>

#include <cstdio>

#include "platform/win32/tray_win32.h"

namespace {

// The first icon the program adds has the number 1.
constexpr WPARAM kFirstIcon = 1;

template <typename Find>
HWND wait_for(Find find) {
    for (int i = 0; i < 1000; ++i) {
        if (HWND found = find()) return found;
        Sleep(20);
    }
    return nullptr;
}

}  // namespace

int main() {
    using namespace tw::platform::win32;
    HWND tray = wait_for([] { return FindWindowW(kTrayWindowClass, nullptr); });
    if (tray == nullptr) {
        std::fprintf(stderr, "tray_quit: no tray window\n");
        return 1;
    }
    PostMessageW(tray, kTrayCallback, kFirstIcon, WM_RBUTTONUP);
    HWND popup = wait_for([] {
        HWND menu = FindWindowW(L"#32768", nullptr);
        return menu != nullptr && IsWindowVisible(menu) ? menu : nullptr;
    });
    if (popup == nullptr) {
        std::fprintf(stderr, "tray_quit: the tray menu never opened\n");
        return 1;
    }
    // Up from no selection selects the last item.
    PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    std::printf("tray_quit: Quit chosen\n");
    return 0;
}
