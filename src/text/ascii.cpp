/*
 * Lowercases and compares text byte by byte, changing only A to Z, so the bytes of multi-byte
 * UTF-8 sequences must match exactly. The whole, prefix, suffix and substring tests check lengths
 * first, then share one comparison loop.
 */
#include <cstddef>
#include <string>
#include <string_view>

#include "text/text.h"

namespace tw::text {

char to_lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_lower_ascii(c);
    return out;
}

namespace {

// Reads b at the indexes of a, so callers must ensure b is at least as long.
bool equal_folded(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
    }
    return true;
}

}  // namespace

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && equal_folded(a, b);
}

bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equal_folded(s.substr(0, prefix.size()), prefix);
}

bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && equal_folded(s.substr(s.size() - suffix.size()), suffix);
}

std::size_t find_ignore_ascii_case(std::string_view haystack, std::string_view needle,
                                   std::size_t from) {
    // Same contract as std::string_view::find, so callers can swap one for the other.
    if (from > haystack.size() || needle.size() > haystack.size() - from) {
        return std::string_view::npos;
    }
    // Cannot wrap, since the check above proved the needle fits after from. For 5 bytes and a
    // needle of 2, last is 3; an empty needle matches at from.
    const std::size_t last = haystack.size() - needle.size();
    for (std::size_t pos = from; pos <= last; ++pos) {
        if (equal_folded(haystack.substr(pos, needle.size()), needle)) return pos;
    }
    return std::string_view::npos;
}

}  // namespace tw::text
