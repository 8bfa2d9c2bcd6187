// Release handling: versions, the manifest, minisign signatures made by the minisign tool at test
// time, and the update service's decisions over a fake HTTPS client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sillwork/minisign.h"
#include "sillwork/release.h"
#include "sillwork_doubles.h"
#include "temp_folder.h"

namespace tw::sillwork {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
std::string base64(const std::string& bytes) {
    static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += chars[(n >> 18) & 63];
        out += chars[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? chars[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? chars[n & 63] : '=';
    }
    return out;
}

// A throw-away key pair and signatures, made by the minisign tool itself.
class MinisignKeys {
  public:
    explicit MinisignKeys(const std::string& name) : name_(name) {
        run("minisign -G -W -p " + pub() + " -s " + sec() + " >/dev/null");
    }
    std::string pub() const { return dir_.sub(name_ + ".pub"); }
    std::string sec() const { return dir_.sub(name_ + ".key"); }
    std::string public_key_file() const { return read_file(pub()); }
    // Signs `data`; legacy signs the file itself instead of its hash.
    std::string sign(const std::string& data, bool legacy = false) const {
        const std::string file = dir_.sub("data.bin");
        write_file(file, data);
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec() + " -m " + file +
            " -t 'release 0.2.0' >/dev/null");
        return read_file(file + ".minisig");
    }

  private:
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    testing::TempFolder dir_;
    std::string name_;
};

TEST(Minisign, GoodTamperedAndWrongKeyInBothForms) {
    MinisignKeys keys("a");
    MinisignKeys other("b");
    const std::string data = "installer bytes \x01\x02\x00 end";
    for (bool legacy : {false, true}) {
        const std::string sig = keys.sign(data, legacy);
        EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), legacy ? "RW" : "RU");  // "Ed" / "ED"
        const std::string key_b64 = base64(keys.public_key_file());
        EXPECT_FALSE(verify_minisign(key_b64, sig, data).has_value()) << legacy;
        EXPECT_FALSE(verify_minisign(keys.public_key_file(), base64(sig), data).has_value());

        std::string tampered = data;
        tampered[3] ^= 1;
        EXPECT_EQ(verify_minisign(key_b64, sig, tampered)->message,
                  "the signature does not match the downloaded file");
        EXPECT_EQ(verify_minisign(base64(other.public_key_file()), sig, data)->message,
                  "the signature was made with another key than the update public key");
    }
}

TEST(Minisign, AlteredTrustedCommentAndMalformedInput) {
    MinisignKeys keys("a");
    const std::string data = "x";
    std::string sig = keys.sign(data);
    const std::size_t at = sig.find("release 0.2.0");
    sig.replace(at, 13, "release 9.9.9");
    EXPECT_EQ(verify_minisign(keys.public_key_file(), sig, data)->message,
              "the signature's trusted comment has been altered");
    EXPECT_TRUE(verify_minisign("not a key", keys.sign(data), data).has_value());
    EXPECT_TRUE(verify_minisign(keys.public_key_file(), "bm9wZQ==", data).has_value());
    EXPECT_TRUE(verify_minisign(keys.public_key_file(), "", data).has_value());
}

TEST(Base64, Strict) {
    EXPECT_EQ(base64_decode("aGk="), "hi");
    EXPECT_EQ(base64_decode("aGVsbG8h"), "hello!");
    for (const char* bad : {"", "aGk", "a=Gk", "aG=k", "aGk*", "aGk=aGk="}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
}

TEST(SemVer, Precedence) {
    // Each is lower than the next.
    const std::vector<std::string> ordered = {
        "0.1.7",      "0.1.8-alpha",  "0.1.8-alpha.1", "0.1.8-alpha.beta",
        "0.1.8-beta", "0.1.8-beta.2", "0.1.8-beta.11", "0.1.8-rc.1",
        "0.1.8",      "0.1.10",       "0.2.0",         "1.0.0"};
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_EQ(compare(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1])),
                  std::strong_ordering::less)
            << ordered[i] << " < " << ordered[i + 1];
    }
    EXPECT_EQ(compare(*parse_semver("v0.1.7+build.9"), *parse_semver("0.1.7")),
              std::strong_ordering::equal);
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b",
                            "1.2.3-01", "1.2.3+", "-1.2.3"}) {
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
    }
}

constexpr const char* kEndpoint = "https://example.test/releases/latest/download/latest.json";

std::string manifest(const std::string& version, const std::string& signature,
                     const std::string& url = "https://example.test/tidewick-setup.exe") {
    nlohmann::json m = {
        {"version", version},
        {"notes", "n"},
        {"pub_date", "2026-01-01T00:00:00Z"},
        {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", signature}}}}}};
    return m.dump();
}

TEST(Manifest, Errors) {
    EXPECT_TRUE(parse_manifest(manifest("0.2.0", "s")).ok());
    for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
             {"[]", "the release manifest is not a JSON object"},
             {manifest("0.2.0", "s")
                  .insert(1,
                          R"("extra":)" + std::string(50000, '[') + std::string(50000, ']') + ","),
              "the release manifest is not a JSON object"},
             {"{}", "the release manifest has no text \"version\""},
             {manifest("soon", "s"), "the release manifest's version soon is not a version"},
             {R"({"version":"1.0.0","platforms":{}})",
              "the release manifest has no package for windows-x86_64"},
             {manifest("1.0.0", "s", "http://example.test/x.exe"),
              "the release package address is not https: http://example.test/x.exe"}}) {
        const auto parsed = parse_manifest(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error(), error);
    }
}

class FakeHttps final : public platform::HttpsClient {
  public:
    std::map<std::string, Result<std::string>> answers;
    std::vector<std::string> asked;
    Result<std::string> get(std::string_view url, std::size_t) override {
        asked.emplace_back(url);
        auto it = answers.find(std::string(url));
        if (it == answers.end()) return Error{"404 for " + std::string(url)};
        return it->second;
    }
};

struct ServiceRig {
    MinisignKeys keys{"k"};
    FakeHttps https;
    testing::MemoryAppFiles files;
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    int ended = 0;
    ReleaseUpdateService service{
        UpdateConfig{kEndpoint, base64(keys.public_key_file()), "passive"}, "0.1.7",
        ReleaseSeams{https, files, [] { return std::optional<std::string>("/tmp"); },
                     [this](const std::string& p, const std::vector<std::string>& a) {
                         started.emplace_back(p, a);
                         return std::optional<Error>();
                     },
                     [this] { ++ended; }}};
};

TEST(ReleaseService, InstallsOnlyANewerCorrectlySignedRelease) {
    ServiceRig rig;
    const std::string package = "MZ installer";
    rig.https.answers.emplace("https://example.test/tidewick-setup.exe", package);

    for (const char* same_or_older : {"0.1.7", "0.1.6", "0.1.7-rc.1"}) {
        rig.https.answers.insert_or_assign(kEndpoint,
                                           manifest(same_or_older, rig.keys.sign(package)));
        auto checker = rig.service.checker();
        ASSERT_TRUE(checker.ok());
        const auto found = checker.value()->check();
        ASSERT_TRUE(found.ok());
        EXPECT_FALSE(found.value().has_value()) << same_or_older;
        EXPECT_TRUE(checker.value()->download_and_install().has_value());  // nothing to install
    }
    EXPECT_TRUE(rig.started.empty());

    rig.https.answers.insert_or_assign(kEndpoint, manifest("0.1.8", rig.keys.sign(package)));
    auto checker = std::move(rig.service.checker().value());
    EXPECT_EQ(checker->check().value(), std::optional<std::string>("0.1.8"));
    EXPECT_FALSE(checker->download_and_install().has_value());
    ASSERT_EQ(rig.started.size(), 1u);
    const std::string stored =
        std::string("/tmp") + platform::kPathSeparator + "tidewick-update-0.1.8.exe";
    EXPECT_EQ(rig.started[0].first, stored);
    EXPECT_EQ(rig.started[0].second, (std::vector<std::string>{"/P", "/R"}));
    EXPECT_EQ(rig.files.files[stored], package);
    checker->restart();
    EXPECT_EQ(rig.ended, 1);
}

TEST(ReleaseService, ATamperedPackageIsNeitherStoredNorRun) {
    ServiceRig rig;
    rig.https.answers.emplace(kEndpoint, manifest("0.2.0", rig.keys.sign("the real one")));
    rig.https.answers.emplace("https://example.test/tidewick-setup.exe", "a different one");
    auto checker = std::move(rig.service.checker().value());
    ASSERT_TRUE(checker->check().ok());
    EXPECT_EQ(checker->download_and_install()->message,
              "the signature does not match the downloaded file");
    EXPECT_TRUE(rig.files.files.empty());
    EXPECT_TRUE(rig.started.empty());
}

TEST(ReleaseService, ConfigurationAndFetchErrors) {
    testing::MemoryAppFiles files;
    FakeHttps https;
    const ReleaseSeams seams{
        https, files, [] { return std::optional<std::string>(); },
        [](const std::string&, const std::vector<std::string>&) { return std::optional<Error>(); },
        [] {}};
    EXPECT_EQ(ReleaseUpdateService({"", "k"}, "0.1.7", seams).checker().error(),
              "the update service is not configured");
    EXPECT_EQ(ReleaseUpdateService({"http://example.test/latest.json", "k"}, "0.1.7", seams)
                  .checker()
                  .error(),
              "the update endpoint is not an https address: http://example.test/latest.json");
    ReleaseUpdateService service({kEndpoint, "k"}, "0.1.7", seams);
    EXPECT_EQ(service.checker().value()->check().error(), std::string("404 for ") + kEndpoint);
}

}  // namespace
}  // namespace tw::sillwork
