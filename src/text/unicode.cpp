#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "text/text.h"
#include "text/utf8_codec.h"

namespace tw::text {
namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

struct LowercaseRun {
    char32_t first;
    char32_t last;
    std::uint8_t stride;
    std::int32_t delta;
};

struct LowercaseExpansion {
    char32_t from;
    std::uint8_t length;
    char32_t to[3];
};

#include "text/unicode_tables.inc"

template <std::size_t N>
constexpr bool in_ranges(const CodePointRange (&ranges)[N], char32_t cp) {
    const auto* it =
        std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                         [](char32_t v, const CodePointRange& r) { return v < r.first; });
    return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

// How a character takes part in the final-sigma context.
enum class SigmaContext : std::uint8_t { other, cased, ignorable };

constexpr SigmaContext sigma_context(char32_t cp) {
    // A character can be both cased and case-ignorable (modifier letters such as U+02B0). The
    // rule asks for "a cased letter, then any case-ignorables", so being cased wins.
    if (in_ranges(cased_ranges, cp)) return SigmaContext::cased;
    if (in_ranges(case_ignorable_ranges, cp)) return SigmaContext::ignorable;
    return SigmaContext::other;
}

// Display names are overwhelmingly ASCII, so their classification is precomputed from the same
// tables rather than searched for every byte.
constexpr std::array<SigmaContext, 128> ascii_sigma_context = [] {
    std::array<SigmaContext, 128> table{};
    for (char32_t c = 0; c < 128; ++c) table[c] = sigma_context(c);
    return table;
}();

SigmaContext classify(char32_t cp) {
    return cp < 128 ? ascii_sigma_context[cp] : sigma_context(cp);
}

bool is_white_space(char32_t cp) {
    return in_ranges(white_space_ranges, cp);
}

// Appends the default full lowercase form of cp (not U+03A3, which depends on context).
void append_lower(std::string& out, char32_t cp) {
    const auto* exp =
        std::lower_bound(std::begin(lowercase_expansions), std::end(lowercase_expansions), cp,
                         [](const LowercaseExpansion& e, char32_t v) { return e.from < v; });
    if (exp != std::end(lowercase_expansions) && exp->from == cp) {
        for (std::size_t i = 0; i < exp->length; ++i) detail::append_utf8(out, exp->to[i]);
        return;
    }
    const auto* run =
        std::upper_bound(std::begin(lowercase_runs), std::end(lowercase_runs), cp,
                         [](char32_t v, const LowercaseRun& r) { return v < r.first; });
    if (run != std::begin(lowercase_runs)) {
        const LowercaseRun& r = *std::prev(run);
        if (cp <= r.last && (cp - r.first) % r.stride == 0) {
            cp = static_cast<char32_t>(static_cast<std::int32_t>(cp) + r.delta);
        }
    }
    detail::append_utf8(out, cp);
}

constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t small_sigma = 0x03C3;
constexpr char32_t small_final_sigma = 0x03C2;

// Whether a cased letter follows `pos`, looking past case-ignorable characters (apostrophes,
// full stops, combining marks). Ill-formed bytes end the word like any other non-letter.
bool cased_letter_follows(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        const detail::Utf8Decoded d = detail::decode_utf8(s, pos);
        if (d.length == 0) return false;
        switch (classify(d.code_point)) {
            case SigmaContext::cased:
                return true;
            case SigmaContext::other:
                return false;
            case SigmaContext::ignorable:
                pos += d.length;
                break;
        }
    }
    return false;
}

}  // namespace

std::string trim_unicode(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        const detail::Utf8Decoded d = detail::decode_utf8(utf8, begin);
        if (d.length == 0 || !is_white_space(d.code_point)) break;
        begin += d.length;
    }
    std::size_t end = utf8.size();
    while (end > begin) {
        const detail::Utf8Decoded d = detail::decode_utf8_backward(utf8, end);
        if (d.length == 0 || !is_white_space(d.code_point)) break;
        end -= d.length;
    }
    return std::string(utf8.substr(begin, end - begin));
}

std::string to_lower_unicode(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // True when the text so far ends in a cased letter followed by nothing but case-ignorable
    // characters: the left half of the final-sigma condition, tracked as we go so that no
    // backward scan is needed.
    bool after_cased = false;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            out.push_back(to_lower_ascii(static_cast<char>(byte)));
            const SigmaContext ctx = ascii_sigma_context[byte];
            if (ctx != SigmaContext::ignorable) after_cased = ctx == SigmaContext::cased;
            ++i;
            continue;
        }
        const detail::Utf8Decoded d = detail::decode_utf8(utf8, i);
        if (d.length == 0) {
            out.push_back(static_cast<char>(byte));
            after_cased = false;
            ++i;
            continue;
        }
        const char32_t cp = d.code_point;
        if (cp == capital_sigma) {
            // Greek writes a different sigma at the end of a word; a sigma standing alone, or
            // followed by more letters, keeps the ordinary form.
            const bool word_final = after_cased && !cased_letter_follows(utf8, i + d.length);
            detail::append_utf8(out, word_final ? small_final_sigma : small_sigma);
        } else {
            append_lower(out, cp);
        }
        const SigmaContext ctx = classify(cp);
        if (ctx != SigmaContext::ignorable) after_cased = ctx == SigmaContext::cased;
        i += d.length;
    }
    return out;
}

}  // namespace tw::text
