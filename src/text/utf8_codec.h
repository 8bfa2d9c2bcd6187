// UTF-8 encoding and decoding shared by the text helpers. Internal to src/text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::text::detail {

// Result of decoding one UTF-8 sequence. `length` is 0 when the bytes at the position do not
// start a well-formed sequence; callers then deal with a single byte themselves.
struct Utf8Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the sequence starting at s[pos] (pos < s.size()). Only the shortest form is accepted,
// and encoded surrogates and values above U+10FFFF are rejected: each of these would let two
// different byte strings stand for the same text, or produce something UTF-16 cannot carry.
inline Utf8Decoded decode_utf8(std::string_view s, std::size_t pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1};

    std::size_t length;
    char32_t cp;
    // The allowed range of the second byte is what excludes overlong forms, surrogates and
    // values past U+10FFFF; later bytes are plain continuation bytes.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, 0};
    }
    if (s.size() - pos < length) return {0, 0};
    const unsigned char b1 = byte(pos + 1);
    if (b1 < lo || b1 > hi) return {0, 0};
    cp = (cp << 6) | (b1 & 0x3Fu);
    for (std::size_t i = 2; i < length; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0u) != 0x80u) return {0, 0};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {cp, length};
}

// Decodes the well-formed sequence that ends exactly at s[end - 1], if there is one. Agrees with
// forward decoding: a sequence found this way is also where a forward pass would find it.
inline Utf8Decoded decode_utf8_backward(std::string_view s, std::size_t end) noexcept {
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        const auto b = static_cast<unsigned char>(s[end - back]);
        if ((b & 0xC0u) == 0x80u) continue;  // continuation byte: the lead is further back
        const Utf8Decoded d = decode_utf8(s, end - back);
        if (d.length == back) return d;
        return {0, 0};
    }
    return {0, 0};
}

// Appends the UTF-8 form of a scalar value (the caller guarantees it is not a surrogate and not
// above U+10FFFF).
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, sizeof bytes);
    } else if (cp < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)),
                              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, sizeof bytes);
    } else {
        const char bytes[] = {
            static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, sizeof bytes);
    }
}

}  // namespace tw::text::detail
