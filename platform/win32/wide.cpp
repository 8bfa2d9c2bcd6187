/*
 * Converts text between UTF-8 and Windows UTF-16 by viewing wchar_t buffers as char16_t, which
 * holds only while both are the same size, as asserted at compile time.
 */
#include "platform/win32/wide.h"

#include "text/text.h"

namespace tw::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

std::wstring widen(std::string_view utf8) {
    auto units = text::utf8_to_utf16(utf8);
    if (!units) return {};
    return std::wstring(reinterpret_cast<const wchar_t*>(units->data()), units->size());
}

std::string narrow(std::wstring_view utf16) {
    return text::utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace tw::platform::win32
