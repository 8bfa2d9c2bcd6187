// The settings record: loading rules, the file's exact bytes, merging, and the start-up path.
#include <gtest/gtest.h>

#include "platform/random.h"
#include "sillwork/settings.h"
#include "sillwork/window.h"
#include "sillwork_doubles.h"

namespace tw::sillwork {
namespace {

using testing::SillworkRig;

// The exact text a first start leaves on disk: two-space indent, one key to a line, 1.0 and not 1,
// and no line break after the closing brace.
constexpr const char* kDefaultsFile =
    "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}";

// No file is put in place before init(), so start-up itself has to create it.
TEST(SettingsFile, FirstStartWritesTheDefaultsInTheFiveLineLayout) {
    SillworkRig rig;
    rig.init();
    // The count is asserted before the lookup below because operator[] on a map would insert an
    // empty entry for a missing path.
    ASSERT_EQ(rig.files.files.count(SillworkRig::kPath), 1u);
    EXPECT_EQ(rig.files.files[SillworkRig::kPath], kDefaultsFile);
    EXPECT_EQ(rig.app.state()->settings_path, SillworkRig::kPath);
}

// The extras are inserted as zeta, Zeta, alpha, so the order in the result comes from the writer
// and not from insertion. In byte order Z (0x5A) precedes a (0x61), which precedes z (0x7A).
TEST(SettingsFile, LayoutPutsKnownKeysFirstThenExtrasInByteOrderWithNestedIndent) {
    PersistedSettings s;
    s.opacity = 0.35;
    s.always_on_top = true;
    s.window_bounds = Json::parse(R"({"x":1,"y":[2,3]})");
    s.extra["zeta"] = "z";
    s.extra["Zeta"] = Json::object();  // upper case sorts first in byte order
    s.extra["alpha"] = Json::array();
    // The whole text is compared. Filled objects and arrays take one line per element, while empty
    // ones stay on the key's line as {} and [].
    EXPECT_EQ(settings_file_text(s),
              "{\n"
              "  \"opacity\": 0.35,\n"
              "  \"alwaysOnTop\": true,\n"
              "  \"startMinimised\": false,\n"
              "  \"windowBounds\": {\n"
              "    \"x\": 1,\n"
              "    \"y\": [\n"
              "      2,\n"
              "      3\n"
              "    ]\n"
              "  },\n"
              "  \"Zeta\": {},\n"
              "  \"alpha\": [],\n"
              "  \"zeta\": \"z\"\n"
              "}");
}

TEST(SettingsFile, OpacityIsWrittenAsTheShortestRoundTripDecimal) {
    PersistedSettings s;
    // As doubles, 0.1 + 0.7 falls just below the value nearest to 0.8, so the two must be written
    // differently. Rounding to a few digits would merge them, and reading the file back would give
    // another number.
    for (const auto& [value, text] : std::vector<std::pair<double, std::string>>{
             {1.0, "1.0"}, {0.35, "0.35"}, {0.8, "0.8"}, {0.1 + 0.7, "0.7999999999999999"}}) {
        s.opacity = value;
        // The key and the closing comma are part of the search, so a longer number that merely
        // starts with the expected digits, such as 0.350001 for 0.35, does not match.
        EXPECT_NE(settings_file_text(s).find("\"opacity\": " + text + ",\n"), std::string::npos)
            << text;
    }
}

// One start-up with a given file: what the file holds, the opacity expected in memory, and whether
// start-up has to write the file back.
struct LoadCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* file;
    double opacity;
    bool rewritten;
};

class LoadOpacity : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadOpacity, IsLimitedAndTheFileRewrittenOnlyWhenItChanged) {
    SillworkRig rig;
    rig.files.files[SillworkRig::kPath] = GetParam().file;
    rig.init();
    EXPECT_DOUBLE_EQ(rig.app.state()->settings.opacity, GetParam().opacity);
    // The count is exact: one write when the value was corrected, and none when the file already
    // held a usable one.
    EXPECT_EQ(rig.files.writes, GetParam().rewritten ? 1 : 0);
    if (GetParam().rewritten) {
        // A corrected value has to reach the disk too, so the rewritten file must read back as the
        // record in memory. Otherwise the same correction would be made at every start.
        EXPECT_EQ(*parse_settings(rig.files.files[SillworkRig::kPath]), rig.app.state()->settings);
    }
}

// 0.2 is raised to 0.35 and 7 is lowered to 1.0. The legacy value 0.94 becomes 1.0 with a small
// tolerance: 0.94009 still counts as legacy, 0.9402 is kept. An integer 1 or a missing key gives
// 1.0 and is no reason to write.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadOpacity,
    ::testing::Values(LoadCase{"low", R"({"opacity": 0.2})", 0.35, true},
                      LoadCase{"high", R"({"opacity": 7})", 1.0, true},
                      LoadCase{"legacy", R"({"opacity": 0.94})", 1.0, true},
                      LoadCase{"nearLegacy", R"({"opacity": 0.94009})", 1.0, true},
                      LoadCase{"outsideLegacy", R"({"opacity": 0.9402})", 0.9402, false},
                      LoadCase{"edge", R"({"opacity": 0.35})", 0.35, false},
                      LoadCase{"integer", R"({"opacity": 1})", 1.0, false},
                      LoadCase{"missing", R"({"alwaysOnTop": true})", 1.0, false}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(LoadSettings, UnusableContentIsReplacedByTheConfiguredDefaults) {
    // Each text fails in its own way: no JSON, not an object, a known key with the wrong type, a
    // key given twice, text after the end, and nothing at all. One bad known key discards the
    // whole file, not just that key.
    for (const char* bad :
         {"not json", "[1]", R"({"opacity": "0.5"})", R"({"alwaysOnTop": 1})",
          R"({"startMinimised": null})", R"({"a": 1, "a": 2})", R"({"opacity": 0.5} x)", ""}) {
        SillworkRig rig;
        rig.files.files[SillworkRig::kPath] = bad;
        auto config = SillworkRig::program_config();
        // These values differ from the built-in ones (1.0 and false), so falling back to the
        // built-in defaults would fail the checks below.
        config.default_settings = {{"startMinimised", true}, {"opacity", 0.5}, {"theme", "dark"}};
        rig.init(config);
        const PersistedSettings& s = rig.app.state()->settings;
        EXPECT_TRUE(s.start_minimised) << bad;
        EXPECT_DOUBLE_EQ(s.opacity, 0.5) << bad;
        EXPECT_EQ(s.extra.at("theme"), "dark") << bad;
        // The bad file is overwritten at once with the defaults now in memory, so the next start
        // finds a readable one.
        EXPECT_EQ(rig.files.files[SillworkRig::kPath], settings_file_text(s)) << bad;
    }
}

TEST(LoadSettings, ADeeplyNestedFileIsUnreadableNotACrash) {
    // The brackets balance, so the text is well-formed JSON and only its depth of 50,000 arrays
    // can get it refused. A reader that calls itself once per level could exhaust the stack here.
    const std::string deep =
        R"({"opacity": 0.5, "zoom": )" + std::string(50000, '[') + std::string(50000, ']') + "}";
    EXPECT_FALSE(parse_settings(deep).has_value());
}

TEST(LoadSettings, DefaultsMapRules) {
    // A wrong type in the configured defaults affects its own key only, unlike in the file, where
    // it makes the whole content unusable.
    const PersistedSettings s = settings_from_defaults({{"opacity", "high"},
                                                        {"alwaysOnTop", "yes"},
                                                        {"startMinimised", true},
                                                        {"windowBounds", nullptr}});
    EXPECT_DOUBLE_EQ(s.opacity, 1.0);  // not a number: unchanged
    EXPECT_FALSE(s.always_on_top);     // not a boolean: false
    EXPECT_TRUE(s.start_minimised);
    ASSERT_TRUE(s.window_bounds.has_value());  // stored as given
    // Configured defaults pass through the same opacity rules as the file: the legacy 0.94 becomes
    // 1.0, and 0 is raised to the lower limit of 0.35.
    EXPECT_DOUBLE_EQ(settings_from_defaults({{"opacity", 0.94}}).opacity, 1.0);
    EXPECT_DOUBLE_EQ(settings_from_defaults({{"opacity", 0}}).opacity, 0.35);
}

TEST(LoadSettings, ExtraKeysSurviveAndNullBoundsAreDroppedAtTheNextWrite) {
    SillworkRig rig;
    rig.files.files[SillworkRig::kPath] =
        R"({"windowBounds": null, "zoom": {"b": 1, "a": 2}, "opacity": 0.5, "alwaysOnTop": true})";
    rig.init();
    // Neither the null bounds nor the missing startMinimised is a reason to write at start-up. The
    // file keeps its old text until something else saves.
    EXPECT_EQ(rig.files.writes, 0);
    const PersistedSettings& s = rig.app.state()->settings;
    EXPECT_FALSE(s.window_bounds.has_value());
    // The known keys move to the front, the missing one appears with its default, and the null
    // bounds are gone. Inside the extra value the order b, a is kept as read, so nested keys are
    // not sorted.
    EXPECT_EQ(settings_json(s).dump(),
              R"({"opacity":0.5,"alwaysOnTop":true,"startMinimised":false,"zoom":{"b":1,"a":2}})");
}

TEST(LoadSettings, AReadErrorFailsInitialisation) {
    SillworkRig rig;
    rig.files.unreadable[SillworkRig::kPath] = "stream did not contain valid UTF-8";
    // init_sillwork reports through an optional error: empty means success. The reader's message
    // has to come through unchanged.
    const auto failed = init_sillwork(rig.app, SillworkRig::program_config());
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->message, "stream did not contain valid UTF-8");
    // A failed start leaves no state behind, so other code can tell from the null pointer that
    // nothing was set up.
    EXPECT_EQ(rig.app.state(), nullptr);
}

// A file over the bound is unreadable like one without access: start-up fails with the reason
// and the file stays as it is (it is not replaced by the defaults). One at the bound is read.
TEST(LoadSettings, AFileOverTheBoundIsUnreadable) {
    // Two braces and kMaxSettingsFileBytes - 2 spaces make a text of exactly the bound. Spaces are
    // legal JSON whitespace, so it reads as an empty object, and the one space added below takes
    // it one byte over.
    const std::string padded = "{" + std::string(kMaxSettingsFileBytes - 2, ' ') + "}";
    for (const std::string& text : {padded, padded + " "}) {
        SillworkRig rig;
        rig.files.files[SillworkRig::kPath] = text;
        const auto failed = init_sillwork(rig.app, SillworkRig::program_config());
        if (text.size() <= kMaxSettingsFileBytes) {
            // The message is evaluated only when the check fails, which is when an error is
            // present to be read.
            EXPECT_FALSE(failed.has_value()) << failed->message;
        } else {
            ASSERT_TRUE(failed.has_value());
            EXPECT_EQ(failed->message, "the file is larger than 1048576 bytes");
            EXPECT_EQ(rig.files.files[SillworkRig::kPath], text);
            EXPECT_EQ(rig.files.writes, 0);
        }
    }
}

// Where the guarded part of a settings path begins: below the roaming folder every folder is
// opened as itself; elsewhere only the file is.
TEST(SettingsPlace, SplitBelowTheAnchorOrTheParent) {
    using platform::AnchoredPath;
    struct Case {
        std::optional<std::string> anchor;
        const char* path;
        // The base folder, the names below it, and whether the base is the anchor. Empty when the
        // path must be refused.
        std::optional<AnchoredPath> split;
    };
    const std::string roaming = "C:\\Users\\a\\AppData\\Roaming";
    // Below the anchor each folder becomes a name of its own, and both slashes separate. The base
    // keeps the spelling of the path, not of the anchor. A drive root keeps its backslash:
    // C:\s.json gives the base C:\.
    const Case cases[] = {
        {roaming, "C:\\Users\\a\\AppData\\Roaming\\Tidewick\\tidewick-settings.json",
         AnchoredPath{roaming, {"Tidewick", "tidewick-settings.json"}, true}},
        // The case of the anchor's letters does not matter, nor a separator after it.
        {roaming + "\\", "c:\\users\\A\\appdata\\roaming\\Tidewick\\s.json",
         AnchoredPath{"c:\\users\\A\\appdata\\roaming", {"Tidewick", "s.json"}, true}},
        {roaming, "C:\\Users\\a\\AppData\\Roaming/Tidewick/logs/s.json",
         AnchoredPath{roaming, {"Tidewick", "logs", "s.json"}, true}},
        // A sibling whose name merely starts like the anchor is not below it.
        {roaming, "C:\\Users\\a\\AppData\\RoamingX\\s.json",
         AnchoredPath{"C:\\Users\\a\\AppData\\RoamingX", {"s.json"}, false}},
        // No anchor, or a path elsewhere: the parent is the base.
        {std::nullopt, "D:\\work\\tidewick-settings.json",
         AnchoredPath{"D:\\work", {"tidewick-settings.json"}, false}},
        {roaming, "C:\\Temp\\tidewick-update-1.0.exe",
         AnchoredPath{"C:\\Temp", {"tidewick-update-1.0.exe"}, false}},
        {std::nullopt, "C:\\s.json", AnchoredPath{"C:\\", {"s.json"}, false}},
        // Names that could climb out of the base, and paths without a folder.
        {roaming, "C:\\Users\\a\\AppData\\Roaming\\..\\..\\Windows\\s.json", std::nullopt},
        {roaming, "C:\\Users\\a\\AppData\\Roaming\\.\\s.json", std::nullopt},
        {roaming, "C:\\Users\\a\\AppData\\Roaming\\\\s.json", std::nullopt},
        {roaming, "C:\\Users\\a\\AppData\\Roaming\\Tidewick\\", std::nullopt},
        {roaming, "s.json", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::anchor_path(c.anchor, c.path), c.split) << c.path;
    }
}

TEST(SettingsPlace, TemporaryNameCarriesTheRandomBytesInHex) {
    // The length of 4 is passed because the first byte is zero, where a plain C string would end.
    // Each byte gives two lower-case digits, and 0xff checks that a signed char is not widened
    // into more.
    EXPECT_EQ(platform::temporary_file_name("s.json", std::string("\x00\x7f\xff\x10", 4)),
              "s.json.tmp-007fff10");
    const auto random = platform::secure_random_bytes(platform::kTemporaryNameRandomBytes);
    ASSERT_TRUE(random.ok());
    // One character for the name, five for ".tmp-" and 32 hex digits, which stand for 16 random
    // bytes.
    EXPECT_EQ(platform::temporary_file_name("s", random.value()).size(), 1 + 5 + 32);
}

TEST(InitSillwork, FolderFallbacksAndWriteFailures) {
    {
        SillworkRig rig;
        rig.files.roaming.reset();
        rig.init();
        // Without a roaming folder the file goes straight into the current folder.
        EXPECT_EQ(rig.app.state()->settings_path, "/cwd/tidewick-settings.json");
    }
    {
        SillworkRig rig;
        rig.files.roaming.reset();
        rig.files.current.reset();
        rig.init();
        // With neither folder known, the path is relative to ".", so start-up still has a place to
        // write.
        EXPECT_EQ(rig.app.state()->settings_path,
                  std::string(".") + platform::kPathSeparator + "tidewick-settings.json");
    }
    {
        // The folder cannot be made and then the defaults cannot be written: start-up stops.
        SillworkRig rig;
        rig.files.folders_fail = true;
        // Only folders_fail is set and no file exists, so the missing folder alone must be enough
        // to stop the start-up.
        EXPECT_TRUE(init_sillwork(rig.app, SillworkRig::program_config()).has_value());
    }
    {
        // An existing, valid file needs no write, so a read-only folder is fine.
        SillworkRig rig;
        rig.files.files[SillworkRig::kPath] = kDefaultsFile;
        rig.files.writes_fail = true;
        rig.files.folders_fail = true;
        EXPECT_FALSE(init_sillwork(rig.app, SillworkRig::program_config()).has_value());
    }
}

TEST(MergeSettings, Rules) {
    // One record runs through all the steps, so each merge starts from what the previous one left
    // and their order matters.
    PersistedSettings s;
    merge_settings(s, nlohmann::json::parse(R"({"opacity": 0.94})"));
    EXPECT_DOUBLE_EQ(s.opacity, 0.94);  // no legacy rule when the page sets it
    merge_settings(s, nlohmann::json::parse(R"({"opacity": 3})"));
    EXPECT_DOUBLE_EQ(s.opacity, 1.0);
    merge_settings(s, nlohmann::json::parse(R"({"opacity": -1})"));
    EXPECT_DOUBLE_EQ(s.opacity, 0.35);
    merge_settings(s, nlohmann::json::parse(R"({"opacity": true, "alwaysOnTop": "yes"})"));
    // A boolean is not a number, so opacity keeps the 0.35 that the step before it left.
    EXPECT_DOUBLE_EQ(s.opacity, 0.35);
    EXPECT_FALSE(s.always_on_top);
    merge_settings(s, nlohmann::json::parse(R"({"startMinimised": true, "k": 1})"));
    merge_settings(s, nlohmann::json::parse(R"({"k": [2], "windowBounds": null})"));
    // A key absent from the merged object keeps its value: startMinimised was set one merge
    // earlier.
    EXPECT_TRUE(s.start_minimised);
    // An extra key is replaced whole, from 1 to [2].
    EXPECT_EQ(s.extra.at("k"), Json::parse("[2]"));
    ASSERT_TRUE(s.window_bounds.has_value());
    // A null from the page is stored and written as null, whereas a null read from the file counts
    // as no bounds.
    EXPECT_TRUE(s.window_bounds->is_null());
    EXPECT_NE(settings_file_text(s).find("\"windowBounds\": null,"), std::string::npos);

    const PersistedSettings before = s;
    for (const char* not_object : {"[1]", "3", "null", "\"x\""}) {
        merge_settings(s, nlohmann::json::parse(not_object));
        // Anything but an object is ignored, and the comparison covers the whole record.
        EXPECT_EQ(s, before) << not_object;
    }
}

TEST(ApplyOpacity, NativeAlphaOrThePageScriptFallback) {
    SillworkRig rig;
    rig.init();
    auto main = rig.host.add_window("main", 0x42);
    apply_opacity(rig.app, 0.5);
    EXPECT_EQ(rig.native.alpha[0x42], 128);  // 127.5 rounds away from zero
    // When the native alpha works, the page's own opacity is cleared. A value left from an earlier
    // fallback would dim the page a second time on top of the alpha.
    EXPECT_EQ(main->calls.back(), "script:document.documentElement.style.opacity = '';");

    rig.native.works = false;
    apply_opacity(rig.app, 0.8);
    EXPECT_EQ(main->calls.back(), "script:document.documentElement.style.opacity = '0.8';");
    apply_opacity(rig.app, 1.7);
    // 1.7 is limited to 1, and the script gets "1", not the "1.0" of the settings file.
    EXPECT_EQ(main->calls.back(), "script:document.documentElement.style.opacity = '1';");
    rig.native.works = true;
    main->has_handle = false;  // a window without a handle counts as a native failure
    apply_opacity(rig.app, 0.00001);
    // The small value is written out in decimals, without an exponent. It also shows that the
    // lower limit of 0.35 belongs to the settings and is not applied here.
    EXPECT_EQ(main->calls.back(), "script:document.documentElement.style.opacity = '0.00001';");
}

TEST(ApplyOpacity, AlphaRounding) {
    EXPECT_EQ(opacity_alpha(0.0), 0);
    EXPECT_EQ(opacity_alpha(1.0), 255);
    EXPECT_EQ(opacity_alpha(0.35), 89);  // 89.25
    // Values outside 0 to 1 are limited to the ends, so the result stays within a byte.
    EXPECT_EQ(opacity_alpha(-3), 0);
    EXPECT_EQ(opacity_alpha(9), 255);
}

TEST(FindMainWindow, ByLabelElseTheFirstElseNone) {
    SillworkRig rig;
    EXPECT_EQ(find_main_window(rig.app), nullptr);
    auto other = rig.host.add_window("other");
    // The first window stands in when the label finds nothing.
    EXPECT_EQ(find_main_window(rig.app), other);  // no state: "main", which is absent
    auto main = rig.host.add_window("main");
    // "main" was added second, so finding it shows that the label goes before the order of
    // creation.
    EXPECT_EQ(find_main_window(rig.app), main);
    apply_always_on_top(rig.app, true);
    EXPECT_TRUE(main->on_top);
    EXPECT_FALSE(other->on_top);
}

}  // namespace
}  // namespace tw::sillwork
