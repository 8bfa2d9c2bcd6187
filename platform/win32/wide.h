// UTF-8 <-> UTF-16 at the Win32 edge.
#pragma once

#include <string>
#include <string_view>

namespace tw::platform::win32 {

// Ill-formed UTF-8 never reaches here from our own code; should it, the result is empty so that
// no call is made with a name other than the one meant.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace tw::platform::win32
