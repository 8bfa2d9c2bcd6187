// Text helpers shared by every subsystem. Inside the program all text is UTF-8 in std::string;
// UTF-16 appears only at the Windows boundary and in raw registry data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::text {

// UTF-16 -> UTF-8. Every unpaired surrogate becomes U+FFFD; nothing else changes (embedded NULs
// are kept).
std::string utf16_to_utf8_lossy(std::u16string_view in);

// UTF-16 -> UTF-8, or nothing when the input holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view in);

// UTF-8 -> UTF-16, or nothing when the input is not well-formed UTF-8 (overlong forms, encoded
// surrogates and code points above U+10FFFF are refused).
std::optional<std::u16string> utf8_to_utf16(std::string_view in);

// Removes characters with the Unicode White_Space property from both ends.
std::string trim_unicode(std::string_view utf8);

// The Unicode default full lowercase mapping (one code point may become several), including the
// final-sigma rule. Ill-formed UTF-8 sequences are passed through byte for byte.
std::string to_lower_unicode(std::string_view utf8);

// Changes only 'A'..'Z'.
std::string to_lower_ascii(std::string_view s);
char to_lower_ascii(char c);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix);
bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix);
// Position of the first occurrence of needle in haystack comparing with ASCII case folding, or
// npos.
std::size_t find_ignore_ascii_case(std::string_view haystack, std::string_view needle,
                                   std::size_t from = 0);

}  // namespace tw::text
