/*
 * Converts between UTF-16 and UTF-8 one code point at a time, leaving the UTF-8 byte work to the
 * shared codec. Both UTF-16 readers run the same loop and differ only in whether an unpaired
 * surrogate is replaced or ends the conversion. The opposite direction has no lossy form.
 */
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"
#include "text/utf8_codec.h"

namespace tw::text {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Converts until the first unpaired surrogate. With `replace` set the surrogate becomes U+FFFD
// and conversion goes on; otherwise the function reports failure.
bool convert_utf16(std::u16string_view in, bool replace, std::string& out) {
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char16_t u = in[i];
        char32_t cp = u;
        if (is_high_surrogate(u) && i + 1 < in.size() && is_low_surrogate(in[i + 1])) {
            // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                 (static_cast<char32_t>(in[i + 1]) - 0xDC00);
            // Skips the low half, which would otherwise be read next as unpaired.
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            // Text converted so far stays in out, so the strict caller must discard it.
            if (!replace) return false;
            cp = replacement_character;
        }
        detail::append_utf8(out, cp);
    }
    return true;
}

}  // namespace

std::string utf16_to_utf8_lossy(std::u16string_view in) {
    std::string out;
    convert_utf16(in, true, out);
    return out;
}

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view in) {
    std::string out;
    if (!convert_utf16(in, false, out)) return std::nullopt;
    return out;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view in) {
    std::u16string out;
    // Enough for any input, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const detail::Utf8Decoded d = detail::decode_utf8(in, i);
        if (d.length == 0) return std::nullopt;
        i += d.length;
        if (d.code_point < 0x10000) {
            out.push_back(static_cast<char16_t>(d.code_point));
        } else {
            // For 0x1F600, v is 0xF600, which splits into 0x3D and 0x200: D83D DE00.
            const char32_t v = d.code_point - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

}  // namespace tw::text
