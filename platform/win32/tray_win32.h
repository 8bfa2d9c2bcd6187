// The tray's hidden window, named so that tests can find it and send it the icon's messages.
#pragma once

#include <windows.h>

namespace tw::platform::win32 {

inline constexpr const wchar_t* kTrayWindowClass = L"TidewickTrayWindow";
// The message the icons send to the hidden window: wParam is the icon's number (1 for the
// first icon), lParam the mouse message.
inline constexpr UINT kTrayCallback = WM_APP + 0x41;

}  // namespace tw::platform::win32
