// Win32 calls on a window's own handle: layered translucency, restore-show-raise, hide.
#include <windows.h>

#include "platform/native_window.h"

namespace tw::platform {

namespace {

HWND hwnd_of(NativeHandle handle) {
    return reinterpret_cast<HWND>(handle);
}

// Makes a style change take effect without moving, sizing, re-ordering or activating.
void refresh_frame(HWND window) {
    // The zeros are ignored because of SWP_NOMOVE and SWP_NOSIZE.
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
}

class Win32NativeWindows final : public NativeWindows {
  public:
    // Full opacity takes the layered style off again instead of setting an alpha of 255, whoever
    // put the style there. Returns false for a null or dead handle and when the system refuses the
    // alpha.
    bool set_alpha(NativeHandle handle, std::uint8_t alpha) override {
        HWND window = hwnd_of(handle);
        if (window == nullptr || !IsWindow(window)) return false;
        const LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
        const bool layered = (style & kExStyleLayered) != 0;
        if (alpha == 255) {
            if (layered) {
                SetWindowLongPtrW(window, GWL_EXSTYLE,
                                  style & ~static_cast<LONG_PTR>(kExStyleLayered));
                refresh_frame(window);
            }
            return true;
        }
        // The style must be on first: SetLayeredWindowAttributes fails on a window that is not
        // layered.
        if (!layered) {
            SetWindowLongPtrW(window, GWL_EXSTYLE, style | static_cast<LONG_PTR>(kExStyleLayered));
            refresh_frame(window);
        }
        return SetLayeredWindowAttributes(window, 0, alpha, LWA_ALPHA) != 0;
    }

    void restore_and_raise(NativeHandle handle) override {
        HWND window = hwnd_of(handle);
        // SW_SHOW alone would leave a minimised window minimised, so it is restored first. The
        // system may refuse the foreground; the window is shown all the same.
        if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
    }

    void hide(NativeHandle handle) override { ShowWindow(hwnd_of(handle), SW_HIDE); }
};

}  // namespace

NativeWindows& system_native_windows() {
    static Win32NativeWindows windows;
    return windows;
}

}  // namespace tw::platform
