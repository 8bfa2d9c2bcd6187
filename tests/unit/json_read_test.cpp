// The bounded JSON reader that every reader of outside JSON goes through.
#include <gtest/gtest.h>

#include "core/json_read.h"

namespace tw {
namespace {

// nested(3) gives "[[[]]]": valid JSON whose depth equals the argument.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonRead, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        bool within;
    };
    // The third object row opens four levels, {, {, [ and {, one over its limit. For the stray
    // closers, a counter allowed to drop to -4 would miss the two real levels that follow, so it
    // must stop at zero.
    const Case cases[] = {
        {"scalar", "1", 0, true},
        {"at the limit", nested(3), 3, true},
        {"one past it", nested(4), 3, false},
        {"objects count too", R"({"a":{"b":[{}]}})", 3, false},
        {"siblings do not add up", "[[],[],[[]]]", 3, true},
        {"brackets in a string", R"(["[[[[{{{{"])", 1, true},
        {"an escaped quote keeps the string open", R"(["\"[[[["])", 1, true},
        {"an escaped backslash ends before the quote", R"(["\\",[[]]])", 2, false},
        {"stray closers do not buy depth", "]]]]" + nested(2), 1, false},
        {"unterminated string", R"(["[[[)", 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_depth_within(c.text, c.limit), c.within) << c.name;
    }
}

TEST(JsonRead, RefusesTooDeepTextBeforeParsingIt) {
    // This text is valid JSON, so the error can only come from the depth check.
    const auto deep = read_json(nested(50000));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "is nested deeper than 64 levels");
    // One level past the limit of 64; this variant signals failure by a discarded value instead of
    // an error text.
    EXPECT_TRUE(read_json_or_discarded(nested(65)).is_discarded());

    const auto invalid = read_json("{\"a\":");
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error(), "is not valid JSON");

    // Exactly 64 levels still parse.
    const auto deepest = read_json<nlohmann::ordered_json>(nested(64));
    ASSERT_TRUE(deepest.ok());
    EXPECT_EQ(deepest.value().dump(), nested(64));
}

}  // namespace
}  // namespace tw
