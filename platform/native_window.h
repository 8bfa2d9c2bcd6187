// The Win32 calls the tray library makes on a window's own handle. A handle is the HWND as an
// integer; 0 is none.
#pragma once

#include <cstdint>

namespace tw::platform {

using NativeHandle = std::uintptr_t;

inline constexpr std::uint32_t kExStyleLayered = 0x80000;  // WS_EX_LAYERED

class NativeWindows {
  public:
    virtual ~NativeWindows() = default;
    // Whole-window translucency. Alpha 255 removes the layered style (if set) and counts as
    // success; any other alpha adds it (if missing) and sets the alpha. Style changes are
    // followed by a frame refresh that moves, sizes, re-orders and activates nothing.
    virtual bool set_alpha(NativeHandle window, std::uint8_t alpha) = 0;
    // Restores the window if it is minimised, shows it and brings it to the foreground.
    virtual void restore_and_raise(NativeHandle window) = 0;
    virtual void hide(NativeHandle window) = 0;
};

// The system's own; in the native build every call fails or does nothing.
NativeWindows& system_native_windows();

}  // namespace tw::platform
