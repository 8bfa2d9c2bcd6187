// The text helpers: conversions round-trip, lowercasing and trimming keep text well-formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw::text;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto check = [](bool ok) {
        if (!ok) std::abort();
    };

    // Only well-formed UTF-8 enters this branch, so both conversions back must give the very same
    // bytes.
    if (auto utf16 = utf8_to_utf16(bytes)) {
        check(utf16_to_utf8_strict(*utf16) == std::string(bytes));
        check(utf16_to_utf8_lossy(*utf16) == std::string(bytes));
        const std::string lower = to_lower_unicode(bytes);
        check(utf8_to_utf16(lower).has_value());
        const std::string trimmed = trim_unicode(bytes);
        check(utf8_to_utf16(trimmed).has_value());
        // Trimming twice must change nothing more, and the result must be one unbroken piece of
        // the input.
        check(trim_unicode(trimmed) == trimmed);
        check(bytes.find(trimmed) != std::string_view::npos);
    } else {
        (void)to_lower_unicode(bytes);
        (void)trim_unicode(bytes);
    }
    // Raw UTF-16 units, unpaired surrogates included.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The low byte comes first: 3D D8 gives D83D, a high surrogate that may stand alone. An
        // odd last byte is left out.
        units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
    const std::string lossy = utf16_to_utf8_lossy(units);
    check(utf8_to_utf16(lossy).has_value());
    // The strict conversion may refuse these units, but where it succeeds the lossy one had
    // nothing to replace.
    if (auto strict = utf16_to_utf8_strict(units)) check(*strict == lossy);

    const std::string lower = to_lower_ascii(bytes);
    check(lower.size() == bytes.size());
    check(equals_ignore_ascii_case(lower, bytes));
    const std::size_t half = size / 2;
    const auto at = find_ignore_ascii_case(bytes, bytes.substr(half, 5));
    // The needle was cut at half, so a first match can lie earlier but not later. Empty input
    // searches for an empty needle, which must be found at 0.
    check(at != std::string_view::npos && at <= half);
    check(starts_with_ignore_ascii_case(bytes, lower.substr(0, half)));
    check(ends_with_ignore_ascii_case(bytes, lower.substr(half)));
    return 0;
}
