/*
 * Fetches a registry value as raw type and bytes, then turns those bytes into text or a number.
 * The decoders work only on the RawValue they are given and check its type themselves, so a value
 * stored under an unexpected type yields nothing rather than misread bytes.
 */
#include "inventory/registry_value.h"

#include "text/text.h"

namespace tw::inventory {

namespace {

constexpr std::uint32_t kHighestKnownType = 11;  // REG_QWORD
// A value that keeps growing between two reads is given up on after a few tries.
constexpr int kMaxReadAttempts = 4;

}  // namespace

// A value of 5000 bytes fails the first try with 2048, which reports 5000; the buffer grows to
// that and the second try succeeds.
std::optional<RawValue> read_raw_value(platform::Registry& registry, platform::RegKey key,
                                       std::string_view name) {
    RawValue value;
    value.data.resize(kFirstValueBufferBytes);
    for (int attempt = 0; attempt < kMaxReadAttempts; ++attempt) {
        // The size goes in as the buffer's capacity and comes back as the value's length, so it is
        // set anew for each try.
        auto size = static_cast<std::uint32_t>(value.data.size());
        const platform::RegStatus status =
            registry.query_value(key, name, value.type, value.data.data(), size);
        if (status == platform::kRegOk) {
            if (value.type > kHighestKnownType) return std::nullopt;
            value.data.resize(size);
            return value;
        }
        // A reported size no larger than the buffer would only repeat the same read.
        if (status != platform::kErrorMoreData || size <= value.data.size()) return std::nullopt;
        value.data.resize(size);
    }
    return std::nullopt;
}

std::optional<std::string> decode_text(const RawValue& value) {
    if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz &&
        value.type != platform::kRegMultiSz) {
        return std::nullopt;
    }
    std::u16string units(value.data.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Low byte first: 41 00 gives U+0041.
        units[i] = static_cast<char16_t>(value.data[2 * i] | (value.data[2 * i + 1] << 8));
    }
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    // Trailing NULs are gone by now, so a, NUL, b, NUL, NUL becomes a and b with one line feed
    // between them.
    if (value.type == platform::kRegMultiSz) {
        for (char16_t& u : units) {
            if (u == u'\0') u = u'\n';
        }
    }
    return text::utf16_to_utf8_lossy(units);
}

std::optional<std::uint32_t> decode_number(const RawValue& value) {
    // Guards the four fixed indexes below.
    if (value.data.size() != 4) return std::nullopt;
    const auto& b = value.data;
    if (value.type == platform::kRegDword) {
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }
    if (value.type == platform::kRegDwordBigEndian) {
        return static_cast<std::uint32_t>(b[3]) | static_cast<std::uint32_t>(b[2]) << 8 |
               static_cast<std::uint32_t>(b[1]) << 16 | static_cast<std::uint32_t>(b[0]) << 24;
    }
    return std::nullopt;
}

}  // namespace tw::inventory
