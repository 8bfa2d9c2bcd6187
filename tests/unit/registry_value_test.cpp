/*
 * Checks how raw registry bytes turn into text, a number or nothing, and how a value of unknown
 * length is fetched. The two table tests hand a RawValue straight to a decoder, with no registry
 * involved. The last test stores values in a MemoryRegistry and fetches them with read_raw_value
 * through an open key; it also counts queries, so the order of its reads matters.
 */
#include <gtest/gtest.h>

#include "inventory/registry_value.h"
#include "memory_registry.h"

namespace tw::inventory {
namespace {

using platform::kRegDword;
using platform::kRegDwordBigEndian;
using platform::kRegExpandSz;
using platform::kRegMultiSz;
using platform::kRegQword;
using platform::kRegSz;
using Bytes = std::vector<std::uint8_t>;

// An expected nullopt means the type is refused as text, which differs from an empty string: a
// REG_SZ without data decodes to "".
struct TextCase {
    const char* label;
    std::uint32_t type;
    Bytes bytes;
    std::optional<std::string> expected;
};

TEST(DecodeText, RawByteFixtures) {
    // Bytes are UTF-16 code units, low byte first: 3D D8 00 DE is D83D DE00, one character that
    // takes four bytes in UTF-8. An unpaired half becomes U+FFFD (EF BF BD). In a multi string the
    // trailing NULs go and inner ones turn into line feeds, so two in a row leave an empty line.
    const TextCase cases[] = {
        {"plain", kRegSz, {'A', 0, 'b', 0, 0, 0}, "Ab"},
        {"no terminator", kRegSz, {'A', 0, 'b', 0}, "Ab"},
        {"several trailing NULs", kRegSz, {'A', 0, 0, 0, 0, 0, 0, 0}, "A"},
        {"odd last byte ignored", kRegSz, {'A', 0, 'b', 0, 'c'}, "Ab"},
        {"empty data", kRegSz, {}, ""},
        {"only a NUL", kRegSz, {0, 0}, ""},
        {"embedded NUL in REG_SZ kept",
         kRegSz,
         {'A', 0, 0, 0, 'B', 0, 0, 0},
         std::string("A\0B", 3)},
        {"surrogate pair", kRegSz, {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
        {"unpaired high surrogate", kRegSz, {'x', 0, 0x3D, 0xD8, 'y', 0}, "x\xEF\xBF\xBDy"},
        {"unpaired low surrogate at end", kRegSz, {0x00, 0xDE}, "\xEF\xBF\xBD"},
        {"expand keeps references",
         kRegExpandSz,
         {'%', 0, 'P', 0, '%', 0, '\\', 0, 'x', 0, 0, 0},
         "%P%\\x"},
        {"multi joins with line feed",
         kRegMultiSz,
         {'1', 0, '.', 0, '0', 0, 0, 0, 'b', 0, 0, 0, 0, 0},
         "1.0\nb"},
        {"multi empty item in the middle",
         kRegMultiSz,
         {'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0, 0, 0},
         "a\n\nb"},
        {"dword is not text", kRegDword, {1, 0, 0, 0}, std::nullopt},
        {"binary is not text", platform::kRegBinary, {'A', 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decode_text(RawValue{c.type, c.bytes}), c.expected);
    }
}

TEST(DecodeNumber, RawByteFixtures) {
    // Type and length must both fit. The same 0x12345678 is stored as 78 56 34 12 or as 12 34 56
    // 78, depending on the type.
    struct Case {
        const char* label;
        std::uint32_t type;
        Bytes bytes;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"little endian", kRegDword, {0x78, 0x56, 0x34, 0x12}, 0x12345678u},
        {"big endian", kRegDwordBigEndian, {0x12, 0x34, 0x56, 0x78}, 0x12345678u},
        {"zero", kRegDword, {0, 0, 0, 0}, 0u},
        {"max", kRegDword, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFu},
        {"three bytes", kRegDword, {1, 0, 0}, std::nullopt},
        {"five bytes", kRegDword, {1, 0, 0, 0, 0}, std::nullopt},
        {"qword", kRegQword, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"qword of four bytes is still not a dword", kRegQword, {1, 0, 0, 0}, std::nullopt},
        {"string one", kRegSz, {'1', 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(decode_number(RawValue{c.type, c.bytes}), c.expected);
    }
}

TEST(ReadRawValue, GrowsPastTheFirstBufferAndRefusesUnknownTypes) {
    testing::MemoryRegistry reg;
    auto& k = reg.key(platform::RootKey::CurrentUser, "K");
    k.values["big"] = testing::MemoryRegistry::sz(std::string(3000, 'x'));
    // Fills the first buffer to its last byte, so a read that took a full buffer for a truncated
    // one would need a second query.
    k.values["exact"] = testing::MemoryRegistry::raw(kRegSz, Bytes(kFirstValueBufferBytes, 'y'));
    k.values["weird"] = testing::MemoryRegistry::raw(12, {1, 0, 0, 0});
    k.values["link"] = testing::MemoryRegistry::raw(6, {'a', 0});

    platform::RegKey key = 0;
    ASSERT_EQ(reg.open_key(platform::RootKey::CurrentUser, "K", key), platform::kRegOk);

    auto big = read_raw_value(reg, key, "big");
    ASSERT_TRUE(big);
    // 3000 characters take 6000 bytes in UTF-16, plus 2 for the terminator.
    EXPECT_EQ(big->data.size(), 6002u);
    EXPECT_EQ(decode_text(*big)->size(), 3000u);
    EXPECT_EQ(reg.query_calls(), 2);  // one 2048-byte try, one at the size asked for

    auto exact = read_raw_value(reg, key, "exact");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->data.size(), kFirstValueBufferBytes);
    // The counter runs on from the previous read, so 3 means a single query for this value.
    EXPECT_EQ(reg.query_calls(), 3);

    EXPECT_FALSE(read_raw_value(reg, key, "weird"));
    EXPECT_TRUE(read_raw_value(reg, key, "link"));  // type 6 exists; text fields refuse it later
    EXPECT_FALSE(decode_text(*read_raw_value(reg, key, "link")));
    EXPECT_FALSE(read_raw_value(reg, key, "missing"));
    reg.close_key(key);
}

}  // namespace
}  // namespace tw::inventory
