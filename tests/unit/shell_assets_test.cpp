/*
 * Checks the page files built into the program, the lookup that serves them, and the built-in
 * configuration. Each embedded asset is decompressed and compared with its file in the source
 * tree, so the two have to agree byte for byte. The lookup tests hand lookup_asset a set of
 * assets, a path and a MemoryLog, then read back both the response and the fallback steps it
 * logged. A small set packed at run time covers fallbacks, a total miss and damaged data. The
 * configuration tests pin the window's settings and decode the update key without the program's
 * own decoder.
 */
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/app_config.h"
#include "shell/assets.h"

namespace tw::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Binary mode keeps Windows from translating line ends, which would spoil the byte comparison. A
// file that cannot be opened gives an empty string, so a wrong name shows up as a body mismatch.
std::string page_file(const std::string& name) {
    std::ifstream file(std::string(TIDEWICK_SOURCE_DIR) + "/page/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(EmbeddedAssets, HoldTheEightPageFilesByteForByte) {
    std::vector<std::string> keys;
    for (const EmbeddedAsset& asset : embedded_assets()) {
        keys.emplace_back(asset.key);
        auto body = decompress_asset(asset);
        ASSERT_TRUE(body.ok()) << body.error();
        // The key's leading slash is cut because page_file adds its own: "/main.js" is read as
        // "main.js".
        EXPECT_EQ(body.value(), page_file(std::string(asset.key.substr(1)))) << asset.key;
        EXPECT_LT(asset.compressed_size, asset.size) << asset.key;
    }
    // ElementsAre checks the order too. The policy test below relies on it, since it takes element
    // 0 as the page.
    EXPECT_THAT(keys,
                ElementsAre("/index.html", "/styles.css", "/main.js", "/vendor/sillwork-bridge.js",
                            "/vendor/shared-styles/index.css", "/vendor/shared-styles/tokens.css",
                            "/vendor/shared-styles/base.css", "/vendor/shared-styles/window.css"));
}

// The page states the same policy as the header the in-process view sends, so that a view that
// cannot send headers (tidewick-view) enforces it too; only frame-ancestors, which a <meta> cannot
// carry, is the header's alone.
TEST(EmbeddedAssets, ThePageCarriesTheContentSecurityPolicy) {
    const auto index = decompress_asset(embedded_assets()[0]);
    ASSERT_TRUE(index.ok());
    // The search text contains the line break and the six spaces between the two attributes, so a
    // change of layout in index.html fails this test even when the policy stays the same.
    const std::string meta = "http-equiv=\"Content-Security-Policy\"\n      content=\"";
    const std::size_t at = index.value().find(meta);
    ASSERT_NE(at, std::string::npos);
    const std::size_t start = at + meta.size();
    // The value is taken up to the next double quote, so the policy itself can hold only single
    // quotes, as in 'none'.
    const std::size_t end = index.value().find('"', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(index.value().substr(start, end - start), kPagePolicy);
    EXPECT_EQ(std::string(kPagePolicyHeader),
              std::string(kPagePolicy) + "; frame-ancestors 'none'");
    // Before any script of the page, so that it covers them all.
    EXPECT_LT(at, index.value().find("<script"));
}

TEST(AssetLookup, FindsAssetsAndFallsBackToThePage) {
    struct Case {
        const char* path;
        const char* key;
        const char* type;
        std::vector<std::string> log;
    };
    // The last column is the exact log: empty for a direct hit, one line when adding ".html" is
    // enough, three when the lookup goes on to "/index.html" and then to the page.
    const Case cases[] = {
        {"/index.html", "/index.html", "text/html", {}},
        {"/styles.css", "/styles.css", "text/css", {}},
        {"/main.js", "/main.js", "text/javascript", {}},
        {"/vendor/shared-styles/window.css", "/vendor/shared-styles/window.css", "text/css", {}},
        // Percent-decoding and one trailing slash.
        {"/vendor/sillwork%2Dbridge%2ejs", "/vendor/sillwork-bridge.js", "text/javascript", {}},
        {"/styles.css/", "/styles.css", "text/css", {}},
        // The root and the empty path are the page.
        {"/", "/index.html", "text/html", {}},
        {"", "/index.html", "text/html", {}},
        // "index" finds "index.html" by the first fallback.
        {"/index", "/index.html", "text/html", {"asset /index not found; trying /index.html"}},
        // A folder with an index page of its own would be found by the second.
        {"/nothing-here",
         "/index.html",
         "text/html",
         {"asset /nothing-here not found; trying /nothing-here.html",
          "asset /nothing-here not found; trying /nothing-here/index.html",
          "asset /nothing-here not found; trying index.html"}},
        // Only one trailing slash goes; "//" keeps one and falls back like any unknown path.
        {"//",
         "/index.html",
         "text/html",
         {"asset / not found; trying /.html", "asset / not found; trying //index.html",
          "asset / not found; trying index.html"}},
        // A bad escape stays as it is.
        {"/%zz",
         "/index.html",
         "text/html",
         {"asset /%zz not found; trying /%zz.html", "asset /%zz not found; trying /%zz/index.html",
          "asset /%zz not found; trying index.html"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A new log for each case, because its lines are compared as a whole.
        MemoryLog log;
        auto response = lookup_asset(embedded_assets(), c.path, log);
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response.value().key, c.key);
        EXPECT_EQ(response.value().content_type, c.type);
        EXPECT_EQ(response.value().body, page_file(std::string(c.key).substr(1)));
        EXPECT_EQ(log.lines(), c.log);
    }
}

// A small set of our own, for what the page's set cannot show.
struct Fixture {
    // Owns the compressed bytes. Entry i of assets describes entry i here, so the two vectors must
    // grow together.
    std::vector<std::string> packed;
    std::vector<EmbeddedAsset> assets;

    void add(std::string_view key, const std::string& body) {
        // compress takes length as the room available and sets it to the bytes written.
        // compressBound is the worst case for this input, so the buffer is cut down afterwards.
        uLongf length = compressBound(static_cast<uLong>(body.size()));
        std::string out(length, '\0');
        compress(reinterpret_cast<Bytef*>(out.data()), &length,
                 reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()));
        out.resize(length);
        packed.push_back(out);
        // The pointer stays null until set() fills it. A later push_back may move the strings in
        // packed, and an address taken here would then dangle.
        assets.push_back({key, nullptr, out.size(), body.size()});
    }
    // Sets the pointers afresh on each call, so a test may add to or alter the data first. The
    // span refers to the vector in this fixture and must not be used after a further add.
    std::span<const EmbeddedAsset> set() {
        for (std::size_t i = 0; i < assets.size(); ++i) {
            assets[i].compressed = reinterpret_cast<const unsigned char*>(packed[i].data());
        }
        return assets;
    }
};

TEST(AssetLookup, TriesTheHtmlAndIndexFallbacksInOrder) {
    Fixture fixture;
    fixture.add("/about.html", "about");
    fixture.add("/docs/index.html", "docs");
    fixture.add("/data.bin", "bytes");
    MemoryLog log;
    EXPECT_EQ(lookup_asset(fixture.set(), "/about", log).value().body, "about");
    // The trailing slash goes first, so the log speaks of "/docs", and "/docs.html" is tried
    // before "/docs/index.html". The direct hit on "/data.bin" logs nothing.
    EXPECT_EQ(lookup_asset(fixture.set(), "/docs/", log).value().body, "docs");
    auto other = lookup_asset(fixture.set(), "/data.bin", log);
    EXPECT_EQ(other.value().content_type, "application/octet-stream");
    EXPECT_THAT(log.lines(), ElementsAre("asset /about not found; trying /about.html",
                                         "asset /docs not found; trying /docs.html",
                                         "asset /docs not found; trying /docs/index.html"));
}

TEST(AssetLookup, FailsWithAnErrorLineWhenNothingMatches) {
    Fixture fixture;
    fixture.add("/styles.css", "body {}");
    MemoryLog log;
    auto response = lookup_asset(fixture.set(), "/nothing-here", log);
    ASSERT_FALSE(response.ok());
    // Three fallback lines and the final error. Unlike the embedded set, this one has no
    // index.html to end on.
    EXPECT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines().back(), "error: asset /nothing-here not found");
}

TEST(AssetLookup, ADamagedStreamFailsInsteadOfServingGarbage) {
    Fixture fixture;
    fixture.add("/index.html", "<!doctype html>");
    // Flips four bits of the middle byte of the compressed data.
    fixture.packed[0][fixture.packed[0].size() / 2] ^= 0x55;
    fixture.assets[0].size += 1;  // and a size that cannot match either way
    MemoryLog log;
    // The root path leads to "/index.html", which is in the set, so the failure comes from
    // decompressing and not from the lookup.
    auto response = lookup_asset(fixture.set(), "/", log);
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(log.lines().back(), HasSubstr("cannot be decompressed"));
}

TEST(AppConfig, MainWindowIsHiddenFramedAndNoSmallerThanItsInitialSize) {
    const AppConfig& config = builtin_app_config();
    EXPECT_EQ(config.product_name, "Tidewick");
    EXPECT_EQ(config.version, "0.1.7");
    ASSERT_EQ(config.windows.size(), 1u);
    const WindowConfig* main = find_window(config, "main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->start_page, "index.html");
    EXPECT_EQ(main->title, "Tidewick");
    EXPECT_EQ(main->size.width, 1153);
    EXPECT_EQ(main->size.height, 794);
    ASSERT_TRUE(main->min_size.has_value());
    EXPECT_EQ(main->min_size->width, 1153);
    EXPECT_EQ(main->min_size->height, 794);
    EXPECT_FALSE(main->max_size.has_value());
    EXPECT_FALSE(main->visible);
    EXPECT_TRUE(main->decorations);
    EXPECT_FALSE(main->zoom_hotkeys);
    EXPECT_FALSE(config.content_security_policy.has_value());
    EXPECT_EQ(config.updates.windows_install_mode, "passive");
}

// Both come from the build (TIDEWICK_UPDATE_KEY_FILE, TIDEWICK_UPDATE_ENDPOINT), or neither: a
// build without them has updates off.
TEST(AppConfig, UpdateKeyAndEndpointAreBuiltInTogether) {
    std::string_view key = builtin_app_config().updates.public_key;
    std::string_view endpoint = builtin_app_config().updates.endpoint;
    ASSERT_EQ(key.empty(), endpoint.empty());
    if (key.empty()) GTEST_SKIP() << "a build without a release key";
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/releases/latest/download/latest.json"));
    // 152 characters are 38 groups of four, which hold at most 114 bytes.
    ASSERT_EQ(key.size(), 152u);
    // Decode by hand: the test must not share the code it checks.
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string decoded;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : key) {
        if (c == '=') break;
        std::size_t value = kAlphabet.find(c);
        ASSERT_NE(value, std::string::npos);
        // Each character adds six bits, and a byte is taken off the top once eight are there. For
        // "RW" the values are 17 and 22: 17 * 64 + 22 = 1110, twelve bits, and 1110 >> 4 = 69 is
        // 'E', with four bits left over. High bits shifted out of the buffer belong to bytes
        // already written.
        buffer = buffer << 6 | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            decoded.push_back(static_cast<char>(buffer >> bits & 0xFF));
        }
    }
    EXPECT_TRUE(decoded.starts_with("untrusted comment: minisign public key "));
    // One line end after the comment line and one after the key line; the second line starts
    // behind the first of them.
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), '\n'), 2);
    EXPECT_EQ(decoded.substr(decoded.find('\n') + 1, 2), "RW");  // "Ed" in Base64
}

}  // namespace
}  // namespace tw::shell
