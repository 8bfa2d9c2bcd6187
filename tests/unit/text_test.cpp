/*
 * Checks the text helpers on exact bytes: conversion between UTF-16 and UTF-8, trimming, full
 * Unicode lowercasing, and the ASCII-only case helpers. Table tests loop over input and expected
 * output, with a trace naming the row that failed. Two tests use one function to check another:
 * the UTF-16 table sends strict results back through utf8_to_utf16, and the code point sweep
 * builds its input with utf16_to_utf8_lossy. The tests share no mutable state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/text.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using tw::text::ends_with_ignore_ascii_case;
using tw::text::equals_ignore_ascii_case;
using tw::text::find_ignore_ascii_case;
using tw::text::starts_with_ignore_ascii_case;
using tw::text::to_lower_ascii;
using tw::text::to_lower_unicode;
using tw::text::trim_unicode;
using tw::text::utf16_to_utf8_lossy;
using tw::text::utf16_to_utf8_strict;
using tw::text::utf8_to_utf16;

// Byte strings are spelled with escapes so the tests do not depend on the source encoding the
// compiler assumes.

struct Utf16Case {
    const char* name;
    std::u16string utf16;
    // Each unpaired surrogate is expected as one U+FFFD, the bytes EF BF BD, so two of them in a
    // row give six bytes.
    std::string lossy;
    std::optional<std::string> strict;  // nothing when an unpaired surrogate must be refused
};

TEST(TextUtf16ToUtf8, LossyAndStrict) {
    // The s suffix keeps the length of literals with an embedded NUL; a plain literal would end at
    // the NUL when converted to a string. A hex escape takes every hex digit that follows, so a
    // literal is split where the next letter would be read as part of the escape, as with DC00
    // followed by b.
    const Utf16Case cases[] = {
        {"empty", u"", "", ""},
        {"ascii", u"Setup", "Setup", "Setup"},
        {"embedded NUL kept", u"a\0b"s, "a\0b"s, "a\0b"s},
        {"encoding length boundaries", u"\u007F\u0080\u07FF\u0800\uFFFF",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"highest code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"high surrogate at end", u"a\xD800"s, "a\xEF\xBF\xBD", std::nullopt},
        {"lone low surrogate",
         u"\xDC00"
         u"b"s,
         "\xEF\xBF\xBD"
         "b",
         std::nullopt},
        {"low before high", u"\xDC00\xD800"s, "\xEF\xBF\xBD\xEF\xBF\xBD", std::nullopt},
        {"high then complete pair", u"\xD800\xD83D\xDE00"s, "\xEF\xBF\xBD\xF0\x9F\x98\x80",
         std::nullopt},
        {"high surrogate before ascii",
         u"\xDBFF"
         u"x"s,
         "\xEF\xBF\xBD"
         "x",
         std::nullopt},
    };
    // The strict result is compared as an optional, so refusal and an empty string stay distinct:
    // the empty row expects a present, empty string, while a row with nullopt expects no value at
    // all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16_to_utf8_lossy(c.utf16), c.lossy);
        EXPECT_EQ(utf16_to_utf8_strict(c.utf16), c.strict);
        // Rows with an unpaired surrogate have no strict result to dereference, and their lossy
        // form could not lead back to the original anyway.
        if (c.strict) {
            // Anything the strict conversion accepts must survive the trip back unchanged.
            EXPECT_EQ(utf8_to_utf16(*c.strict), c.utf16);
        }
    }
}

TEST(TextUtf8ToUtf16, AcceptsWellFormedEdges) {
    // The rows sit on both sides of the limits: D7FF and E000 enclose the surrogate range, U+10000
    // is the first value that needs a surrogate pair, and U+10FFFF is the last one allowed.
    const std::pair<std::string, std::u16string> cases[] = {
        {"", u""},
        {"a\0b"s, u"a\0b"s},
        {"\xED\x9F\xBF", u"\uD7FF"},  // just below the surrogates
        {"\xEE\x80\x80", u"\uE000"},  // just above them
        {"\xF0\x90\x80\x80", u"\U00010000"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"\xC3\x89t\xC3\xA9", u"\u00C9t\u00E9"},
    };
    for (const auto& [utf8, utf16] : cases) {
        // PrintToString escapes NUL and unprintable bytes, so a failing row can still be
        // identified in the log.
        SCOPED_TRACE(testing::PrintToString(utf8));
        EXPECT_EQ(utf8_to_utf16(utf8), utf16);
    }
}

TEST(TextUtf8ToUtf16, RefusesIllFormed) {
    // Overlong rows would decode to a value that fits a shorter form: C0 AF carries 2F, a slash,
    // and E0 9F BF carries 7FF, which needs only two bytes. F4 90 80 80 would be 110000, one past
    // the highest code point. The NUL row needs its s suffix, otherwise it would shrink to a lone
    // C3 and test truncation instead.
    const std::pair<const char*, std::string> cases[] = {
        {"overlong 2-byte slash", "\xC0\xAF"},
        {"overlong 2-byte, largest", "\xC1\xBF"},
        {"overlong 3-byte", "\xE0\x9F\xBF"},
        {"overlong 4-byte", "\xF0\x8F\xBF\xBF"},
        {"encoded high surrogate", "\xED\xA0\x80"},
        {"encoded low surrogate", "\xED\xBF\xBF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"lead byte F5", "\xF5\x80\x80\x80"},
        {"byte FF", "a\xFF"},
        {"lone continuation byte", "\x80"},
        {"stray continuation after a character", "\xC3\xA9\xA9"},
        {"truncated 2-byte at end", "ab\xC3"},
        {"truncated 4-byte at end", "\xF0\x9F\x98"},
        {"truncated 3-byte before ascii",
         "\xE2\x82"
         "A"},
        {"NUL in place of continuation", "\xC3\0"s},
    };
    for (const auto& [name, utf8] : cases) {
        SCOPED_TRACE(name);
        // One bad sequence refuses the whole string: good characters before it, as in the
        // truncated row that starts with ab, yield no partial result.
        EXPECT_EQ(utf8_to_utf16(utf8), std::nullopt);
    }
}

// Trimming has to work on whole characters from both ends. In the row ending E3 E3 80 80, the last
// three bytes form one space and go, while the E3 before them stays. A stray A0 at the end also
// protects the blank before it, because that blank is no longer at the end.
TEST(TextTrimUnicode, RemovesOnlyWhiteSpaceAtEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {" \tNotepad  Plus \n", "Notepad  Plus"},
        {"\xC2\xA0"
         "abc"
         "\xC2\xA0",
         "abc"},  // U+00A0 NO-BREAK SPACE
        {"\xE3\x80\x80"
         "abc"
         "\xE3\x80\x80",
         "abc"},  // U+3000 IDEOGRAPHIC SPACE
        {"\xE2\x80\xA8"
         "abc"
         "\xC2\x85",
         "abc"},  // U+2028 LINE SEPARATOR, U+0085 NEL
        {"\xE3\x80\x80 \xC2\xA0", ""},
        {"a\xE3\x80\x80"
         "b",
         "a\xE3\x80\x80"
         "b"},  // inner white space stays
        // Look like blanks but lack the White_Space property.
        {"\xE2\x80\x8B"
         "abc"
         "\xE2\x80\x8B",
         "\xE2\x80\x8B"
         "abc"
         "\xE2\x80\x8B"},  // U+200B
        {"\xEF\xBB\xBF"
         "abc"
         "\xEF\xBB\xBF",
         "\xEF\xBB\xBF"
         "abc"
         "\xEF\xBB\xBF"},  // U+FEFF
        // Ill-formed bytes are not white space, even the Latin-1 byte for NBSP, and a stray
        // continuation byte must not be read as part of the space before it.
        {"\xA0"
         "abc\xA0",
         "\xA0"
         "abc\xA0"},
        {" abc \xA0", "abc \xA0"},
        {"abc\xE3\xE3\x80\x80", "abc\xE3"},
        {" \xC3", "\xC3"},
    };
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(in));
        EXPECT_EQ(trim_unicode(in), expected);
    }
}

// Shared by the default mapping table and the final sigma table.
struct LowerCase {
    const char* name;
    std::string in;
    std::string expected;
};

// Lowercasing can change the byte length in either direction, so callers cannot assume a result as
// long as the input: C4 B0 grows from two bytes to three, and the Kelvin sign shrinks from three
// to one.
TEST(TextToLowerUnicode, DefaultFullMapping) {
    const LowerCase cases[] = {
        {"empty", "", ""},
        {"ascii", "Hello WORLD @[`{ 123", "hello world @[`{ 123"},
        {"embedded NUL", "A\0B"s, "a\0b"s},
        {"latin-1", "\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},  // ÀÉ -> àé
        {"dotted capital I expands to i + combining dot", "\xC4\xB0", "i\xCC\x87"},
        {"Istanbul", "\xC4\xB0stanbul", "i\xCC\x87stanbul"},
        // In alternating capital/small blocks only the capitals move.
        {"alternating pairs", "\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"},
        {"Y with diaeresis maps downwards", "\xC5\xB8", "\xC3\xBF"},
        {"titlecase digraph", "\xC7\x85", "\xC7\x86"},
        {"Kelvin sign becomes ascii k", "\xE2\x84\xAA", "k"},
        {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
        {"lowercase-only letters unchanged", "\xC3\x9F\xEF\xAC\x81", "\xC3\x9F\xEF\xAC\x81"},
        {"Cherokee", "\xE1\x8E\xA0\xE1\x8F\xB0", "\xEA\xAD\xB0\xE1\x8F\xB8"},
        {"Georgian Mtavruli", "\xE1\xB2\x90", "\xE1\x83\x90"},
        {"Deseret, outside the BMP", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        {"ill-formed bytes pass through",
         "A\xC0\xAF"
         "B\xED\xA0\x80"
         "C\xFF",
         "a\xC0\xAF"
         "b\xED\xA0\x80"
         "c\xFF"},
        {"truncated sequence then ascii",
         "\xC3"
         "A\xC3\x89\xC3",
         "\xC3"
         "a\xC3\xA9\xC3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_lower_unicode(c.in), c.expected);
    }
}

// A capital sigma becomes the final form CF 82 when a cased letter comes before it and none
// follows, looking past case-ignorable characters on both sides; otherwise it becomes CF 83. With
// two sigmas, the first has nothing before it and gives CF 83, while the second has a cased letter
// before it and nothing after, and gives CF 82.
TEST(TextToLowerUnicode, FinalSigma) {
    // Α U+0391, Β U+0392, Δ U+0394, Ο U+039F, Σ U+03A3; σ U+03C3, ς U+03C2.
    const LowerCase cases[] = {
        {"word", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        {"alone", "\xCE\xA3", "\xCF\x83"},
        {"alone between spaces", " \xCE\xA3 ", " \xCF\x83 "},
        {"word start", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
        {"mid word", "\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},
        {"before full stop", "\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},
        {"before space and next word", "\xCE\x91\xCE\xA3 \xCE\x92", "\xCE\xB1\xCF\x82 \xCE\xB2"},
        // A full stop is case-ignorable: the letter after it still continues the word.
        {"full stop inside word", "\xCE\x91\xCE\xA3.\xCE\x92", "\xCE\xB1\xCF\x83.\xCE\xB2"},
        {"ignorable before sigma", "\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},
        {"combining accent after sigma", "\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81"},
        {"two sigmas", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82"},
        {"latin letters count as cased", "a\xCE\xA3", "a\xCF\x82"},
        {"digit before is not cased", "1\xCE\xA3", "1\xCF\x83"},
        {"ill-formed byte ends the word", "\xCE\x91\xCE\xA3\xFF\xCE\x92",
         "\xCE\xB1\xCF\x82\xFF\xCE\xB2"},
        {"ill-formed byte is not a preceding letter", "\xFF\xCE\xA3", "\xFF\xCF\x83"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_lower_unicode(c.in), c.expected);
    }
}

// Sweeps every scalar value: a wrong offset or stride in the generated tables tends to produce
// an uppercase letter, a surrogate or a value that is itself lowercased again.
TEST(TextToLowerUnicode, EveryCodePointGivesStableWellFormedResult) {
    std::size_t changed = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not scalar values; the lossy conversion would replace each with U+FFFD,
        // and the sweep would test that character again instead.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::u16string utf16;
        if (cp < 0x10000) {
            utf16.push_back(static_cast<char16_t>(cp));
        } else {
            // Splits the value above 10000 into two ten-bit halves. For U+1F600 the rest is F600:
            // its upper bits give 3D, so D83D, and its lower bits give 200, so DE00.
            utf16.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            utf16.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        const std::string utf8 = utf16_to_utf8_lossy(utf16);
        const std::string lower = to_lower_unicode(utf8);
        if (lower == utf8) continue;
        ++changed;
        // ASSERT ends the sweep at the first bad code point, so one wrong table block does not
        // flood the log. The conversion to an integer makes the stream print a hex number.
        ASSERT_TRUE(utf8_to_utf16(lower).has_value()) << "U+" << std::hex << std::uint32_t{cp};
        ASSERT_EQ(to_lower_unicode(lower), lower) << "U+" << std::hex << std::uint32_t{cp};
    }
    // Unicode 15 has 1433 code points whose default lowercase differs (U+03A3 included); a
    // table that failed to load or lost a block would show up here.
    EXPECT_EQ(changed, 1433u);
}

TEST(TextAsciiHelpers, ToLowerChangesOnlyAsciiLetters) {
    // The four punctuation marks are the direct neighbours of A to Z and a to z, so a range check
    // that is off by one shows up here.
    EXPECT_EQ(to_lower_ascii("ABC xyz @[`{ \xC3\x84\xC3\x80"sv), "abc xyz @[`{ \xC3\x84\xC3\x80");
    EXPECT_EQ(to_lower_ascii("\xC3\x84"sv), "\xC3\x84");  // Ä stays as it is
    EXPECT_EQ(to_lower_ascii(""sv), "");
    EXPECT_EQ(to_lower_ascii('A'), 'a');
    EXPECT_EQ(to_lower_ascii('Z'), 'z');
    EXPECT_EQ(to_lower_ascii('@'), '@');
    EXPECT_EQ(to_lower_ascii('['), '[');
    // This byte is negative where char is signed, so the range check must hold for negative values
    // too.
    EXPECT_EQ(to_lower_ascii('\xC4'), '\xC4');
}

TEST(TextAsciiHelpers, Comparisons) {
    EXPECT_TRUE(equals_ignore_ascii_case("Program Files", "PROGRAM files"));
    EXPECT_TRUE(equals_ignore_ascii_case("", ""));
    EXPECT_FALSE(equals_ignore_ascii_case("abc", "abcd"));
    // Folding by setting bit 5 would wrongly equate these punctuation pairs.
    EXPECT_FALSE(equals_ignore_ascii_case("@", "`"));
    EXPECT_FALSE(equals_ignore_ascii_case("[", "{"));
    // The last bytes, 84 and A4, differ only in bit 5, so folding must leave bytes outside ASCII
    // alone.
    EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x84", "\xC3\xA4"));  // Ä vs ä

    EXPECT_TRUE(starts_with_ignore_ascii_case("HKEY_LOCAL_MACHINE\\Software", "hkey_local"));
    EXPECT_TRUE(starts_with_ignore_ascii_case("abc", ""));
    // A prefix longer than the text is a plain mismatch and must not lead to a read past the end;
    // the suffix check below has the same case.
    EXPECT_FALSE(starts_with_ignore_ascii_case("ab", "abc"));
    EXPECT_FALSE(starts_with_ignore_ascii_case("xabc", "abc"));

    EXPECT_TRUE(ends_with_ignore_ascii_case("unins000.EXE", ".exe"));
    EXPECT_TRUE(ends_with_ignore_ascii_case("", ""));
    EXPECT_FALSE(ends_with_ignore_ascii_case("exe", "x.exe"));
    EXPECT_FALSE(ends_with_ignore_ascii_case("a.exe.bak", ".exe"));
}

TEST(TextAsciiHelpers, FindMatchesStringViewFindOnFoldedText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"C:\\Program Files\\Foo", "PROGRAM files"},
        {"aAaA", "AA"},
        {"abc", ""},
        {"", ""},
        {"abc", "abcd"},
        {"ab\xC3\x84"
         "b",
         "\xC3\x84"
         "B"},
        {"xyz", "Q"},
    };
    for (const auto& [haystack, needle] : cases) {
        // The folded copies are named variables because the view used for the expected value must
        // not outlive its string.
        const std::string h = to_lower_ascii(haystack);
        const std::string n = to_lower_ascii(needle);
        // Runs to one past the size to cover both limits: with "abc" and an empty needle, starts 0
        // to 3 each return the start itself, and 4 returns npos.
        for (std::size_t from = 0; from <= haystack.size() + 1; ++from) {
            SCOPED_TRACE(testing::PrintToString(haystack) + " / " + testing::PrintToString(needle) +
                         " from " + std::to_string(from));
            EXPECT_EQ(find_ignore_ascii_case(haystack, needle, from),
                      std::string_view(h).find(n, from));
        }
    }
    EXPECT_EQ(find_ignore_ascii_case("C:\\Program Files\\Foo", "program files"), 3u);
    EXPECT_EQ(find_ignore_ascii_case("x\xC3\x84", "\xC3\xA4"), std::string_view::npos);
}

}  // namespace
