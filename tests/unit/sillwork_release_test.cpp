// Release handling: versions, the manifest, minisign signatures made by the minisign tool at test
// time, and the update service's decisions over a fake HTTPS client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sillwork/minisign.h"
#include "sillwork/release.h"
#include "sillwork/update_folder.h"
#include "sillwork/updater.h"
#include "memory_private_files.h"
#include "sillwork_doubles.h"
#include "temp_folder.h"

namespace tw::sillwork {
namespace {

// Reads in binary mode, as signatures cover exact bytes. A file that cannot be opened gives an
// empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
void write_file(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // minisign reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}
// Turns three bytes into four characters. Missing bytes at the end count as zero bits and their
// characters become '='. For "hi" n is 0x686900, whose six-bit groups 26, 6 and 36 give "aGk",
// followed by one '='.
std::string base64(const std::string& bytes) {
    static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
        // other bits of n.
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
    // -G makes the pair and -W leaves the secret key without a password, so nothing waits for
    // input. Each object has a folder of its own. The tool must be on the path, or run() throws
    // and the test fails.
    explicit MinisignKeys(const std::string& name) : name_(name) {
        run("minisign -G -W -p " + pub() + " -s " + sec() + " >/dev/null");
    }
    std::string pub() const { return dir_.sub(name_ + ".pub"); }
    std::string sec() const { return dir_.sub(name_ + ".key"); }
    std::string public_key_file() const { return read_file(pub()); }
    // Signs `data` with `comment` as its trusted comment; legacy signs the file itself instead
    // of its hash.
    std::string sign(const std::string& data, bool legacy = false,
                     const std::string& comment = "release 0.2.0") const {
        // Every signing uses the same file name and overwrites the last one; the signature is
        // returned as text, so earlier ones stay usable.
        const std::string file = dir_.sub("data.bin");
        write_file(file, data);
        // The command goes through the shell: the comment stands in single quotes and must not
        // contain one, and the paths are unquoted, so they must be free of spaces.
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec() + " -m " + file +
            " -t '" + comment + "' >/dev/null");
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
        // The second line starts with the algorithm's two letters in Base64. They differ only in
        // the case of the D, which changes the second character from W (22) to U (20).
        EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), legacy ? "RW" : "RU");  // "Ed" / "ED"
        const std::string key_b64 = base64(keys.public_key_file());
        // No value means that the signature holds. This line and the next swap which argument is
        // wrapped in Base64, as both the key and the signature are accepted either way.
        EXPECT_FALSE(verify_minisign(key_b64, sig, data).has_value()) << legacy;
        EXPECT_FALSE(verify_minisign(keys.public_key_file(), base64(sig), data).has_value());

        std::string tampered = data;
        // Turns the 't' of "installer" into 'u', so the length stays the same and only the content
        // differs.
        tampered[3] ^= 1;
        EXPECT_EQ(verify_minisign(key_b64, sig, tampered)->message,
                  "the signature does not match the downloaded file");
        // A wrong key has a message of its own, which keeps it apart from a damaged download.
        EXPECT_EQ(verify_minisign(base64(other.public_key_file()), sig, data)->message,
                  "the signature was made with another key than the update public key");
    }
}

TEST(Minisign, AlteredTrustedCommentAndMalformedInput) {
    MinisignKeys keys("a");
    const std::string data = "x";
    std::string sig = keys.sign(data);
    const std::size_t at = sig.find("release 0.2.0");
    // Both texts have 13 characters and the signed data is untouched, so the signature over the
    // data still holds. What fails is the second signature, which covers the trusted comment.
    sig.replace(at, 13, "release 9.9.9");
    EXPECT_EQ(verify_minisign(keys.public_key_file(), sig, data)->message,
              "the signature's trusted comment has been altered");
    // Malformed input comes back as an error like any other refusal; the wording is left open
    // here.
    EXPECT_TRUE(verify_minisign("not a key", keys.sign(data), data).has_value());
    EXPECT_TRUE(verify_minisign(keys.public_key_file(), "bm9wZQ==", data).has_value());
    EXPECT_TRUE(verify_minisign(keys.public_key_file(), "", data).has_value());
}

// A public key file around raw bytes (algorithm, key id and point, as given).
std::string key_file(const std::string& raw) {
    // Lays out the two lines of a minisign public key file. The length of raw is not checked,
    // which lets a case below build a key that is one byte short.
    return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
}
// Reads two hex digits per byte, so 64 digits give the 32 bytes of a point. A single digit left at
// the end is dropped.
std::string point(const char* hex) {
    std::string bytes;
    for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    }
    return bytes;
}

TEST(MinisignKey, OnlyAKeyThatCanVerifyIsLoaded) {
    MinisignKeys keys("a");
    const auto good = load_public_key(base64(keys.public_key_file()));
    ASSERT_TRUE(good.ok()) << good.error();
    // The raw key is 2 bytes of algorithm, 8 of key id and 32 of point: the 42 bytes named in the
    // error for the short key below.
    EXPECT_EQ(good.value().key_id.size(), 8u);
    EXPECT_EQ(load_public_key(keys.public_key_file()).value().key, good.value().key);

    const std::string id(8, '\x5A');
    // A point is written as its y coordinate, lowest byte first, with the sign of x in the top
    // bit. So 01 00 ... is y = 1, the neutral point; ec ff ... 7f is y = p - 1, the point of order
    // 2; and ed ff ... 7f is p itself, which has to be written as 0. Each of these needs a check
    // of its own, since all of them have the right length.
    const std::string cannot = "the update public key cannot verify anything: its point ";
    // The base point itself is a valid key; each of the others would have aborted libgcrypt,
    // verified forgeries, or failed to read.
    const struct {
        const char* name;
        std::string file;
        std::string error;  // "" when the key loads
    } cases[] = {
        {"base point",
         key_file("Ed" + id +
                  point("5866666666666666666666666666666666666666666666666666666666666666")),
         ""},
        {"the old all-zero placeholder",
         base64("untrusted comment: minisign public key 0000000000000000\n" +
                base64("Ed" + std::string(40, '\0')) + "\n"),
         cannot + "is not of the group's prime order (a point of small order)"},
        {"neutral point",
         key_file("Ed" + id +
                  point("0100000000000000000000000000000000000000000000000000000000000000")),
         cannot + "is the neutral point"},
        {"point of order 2",
         key_file("Ed" + id +
                  point("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")),
         cannot + "is not of the group's prime order (a point of small order)"},
        {"point of order 8",
         key_file("Ed" + id +
                  point("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a")),
         cannot + "is not of the group's prime order (a point of small order)"},
        {"base point plus a point of order 2",
         key_file("Ed" + id +
                  point("9599999999999999999999999999999999999999999999999999999999999999")),
         cannot + "is not of the group's prime order (a point of small order)"},
        {"y not below the field's prime",
         key_file("Ed" + id +
                  point("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")),
         cannot + "is not encoded canonically"},
        {"off the curve (y = 2)",
         key_file("Ed" + id +
                  point("0200000000000000000000000000000000000000000000000000000000000000")),
         cannot + "is not on the curve"},
        {"short", key_file("Ed" + id + std::string(31, '\x11')),
         "the update public key has 41 bytes instead of 42"},
        {"wrong algorithm",
         key_file("ED" + id +
                  point("5866666666666666666666666666666666666666666666666666666666666666")),
         "the update public key is not an Ed25519 minisign key (its algorithm is not \"Ed\")"},
        {"not Base64", "untrusted comment: x\nnot*base64\n",
         "the update public key is not a minisign public key"},
        {"one line", "untrusted comment: x", "the update public key is not a minisign public key"},
    };
    for (const auto& c : cases) {
        const auto loaded = load_public_key(c.file);
        // An empty string stands for a key that loads, so one comparison covers both outcomes.
        EXPECT_EQ(loaded.ok() ? "" : loaded.error(), c.error) << c.name;
        // Verifying with it fails with the same reason, whatever the signature (one that names
        // the all-zero key id too).
        if (!c.error.empty()) {
            // This signature is well formed and comes from a good key, so getting the key's own
            // error back shows that the key is judged before the signature.
            const std::string sig = keys.sign("x");
            EXPECT_EQ(verify_minisign(c.file, sig, "x")->message, c.error) << c.name;
        }
    }
}

TEST(Base64, Strict) {
    EXPECT_EQ(base64_decode("aGk="), "hi");
    EXPECT_EQ(base64_decode("aGVsbG8h"), "hello!");
    // In order: nothing at all, missing padding, padding too early in two places, a character
    // outside the alphabet, and data after the padding.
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
    // Only neighbours are compared. The pairs to note are beta.2 before beta.11 and 0.1.8 before
    // 0.1.10, where numbers compare as numbers and not as text, and 0.1.8-rc.1 before 0.1.8, as a
    // pre-release comes before its release.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_EQ(compare(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1])),
                  std::strong_ordering::less)
            << ordered[i] << " < " << ordered[i + 1];
    }
    // A leading "v" is accepted, and build data after "+" does not count for the order.
    EXPECT_EQ(compare(*parse_semver("v0.1.7+build.9"), *parse_semver("0.1.7")),
              std::strong_ordering::equal);
    // Besides a wrong number of parts, this covers leading zeros (01.2.3 and 1.2.3-01) and empty
    // identifiers (after "-", "+" or between two dots).
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b",
                            "1.2.3-01", "1.2.3+", "-1.2.3"}) {
        EXPECT_FALSE(parse_semver(bad).has_value()) << bad;
    }
}

constexpr const char* kEndpoint = "https://example.test/releases/latest/download/latest.json";

std::string manifest(const std::string& version, const std::string& signature,
                     const std::string& url = "https://example.test/tidewick-setup.exe") {
    // nlohmann::json makes an object of a brace list whose elements are all pairs that start with
    // a string, which is how the nested platforms entry comes about.
    nlohmann::json m = {
        {"version", version},
        {"notes", "n"},
        {"pub_date", "2026-01-01T00:00:00Z"},
        {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", signature}}}}}};
    return m.dump();
}

TEST(Manifest, Errors) {
    EXPECT_TRUE(parse_manifest(manifest("0.2.0", "s")).ok());
    // In the second case the text goes in right behind the opening brace and its 50000 brackets
    // are balanced, so the JSON is well formed. The refusal is due to the depth of the nesting,
    // not to the syntax.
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
    // Notes the address before looking it up, so asked also shows requests that had no answer. An
    // address without an entry gives an error like a missing page.
    Result<std::string> get(std::string_view url, std::size_t) override {
        asked.emplace_back(url);
        auto it = answers.find(std::string(url));
        if (it == answers.end()) return Error{"404 for " + std::string(url)};
        return it->second;
    }
};

// The last part of this address is the default file name in release_comment below. The two must
// stay equal, or every release published with the defaults is refused.
constexpr const char* kPackageUrl = "https://example.test/tidewick-setup.exe";

// The trusted comment the release script writes.
std::string release_comment(const std::string& version,
                            const std::string& file = "tidewick-setup.exe") {
    return "timestamp:1767225600 file:" + file + " version:" + version;
}

TEST(TrustedComment, FieldsInAnyOrderAndStrictValues) {
    struct Case {
        const char* comment;
        // The expected file name, or the expected error when version is null.
        const char* file_or_error;
        const char* version;
    };
    // Fields are split at spaces and tabs and may come in any order; unknown fields and bare words
    // are passed over, while a repeated file or version is an error. A comment lacking both file
    // and version is reported for its file.
    const Case cases[] = {
        {"timestamp:1767225600 file:tidewick-0.2.0-setup.exe version:0.2.0",
         "tidewick-0.2.0-setup.exe", "0.2.0"},
        {"version:1.0.0-rc.1\tfile:a.exe\ttimestamp:1\thashed", "a.exe", "1.0.0-rc.1"},
        {"  file:a.exe   version:1.0.0  ", "a.exe", "1.0.0"},
        {"file:a.exe version:1.0.0 channel:beta", "a.exe", "1.0.0"},
        {"timestamp:1767225600\tfile:a.exe", "the signature's trusted comment names no version",
         nullptr},
        {"version:1.0.0", "the signature's trusted comment names no file", nullptr},
        {"file:a.exe version:1.0.0 version:9.9.9",
         "the signature's trusted comment names its version twice", nullptr},
        {"file:a.exe file:b.exe version:1.0.0",
         "the signature's trusted comment names its file twice", nullptr},
        {"file: version:1.0.0", "the signature's trusted comment has an empty file", nullptr},
        {"file:a.exe version:latest",
         "the signature's trusted comment names latest, which is not a version", nullptr},
        {"file:a.exe version:1.0.0 timestamp:yesterday",
         "the signature's trusted comment has the time stamp yesterday, which is not a number",
         nullptr},
        {"tidewick 0.2.0 tidewick-0.2.0-setup.exe", "the signature's trusted comment names no file",
         nullptr},
        {"", "the signature's trusted comment names no file", nullptr},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_trusted_comment(c.comment);
        if (c.version == nullptr) {
            ASSERT_FALSE(parsed.ok()) << c.comment;
            EXPECT_EQ(parsed.error(), c.file_or_error) << c.comment;
        } else {
            ASSERT_TRUE(parsed.ok()) << c.comment << ": " << parsed.error();
            EXPECT_EQ(parsed.value().file, c.file_or_error) << c.comment;
            EXPECT_EQ(parsed.value().version, c.version) << c.comment;
        }
    }
    // The query and the fragment go before the last slash is looked for. Otherwise the slash
    // inside "?x=/y#z" would make the name "y#z".
    EXPECT_EQ(package_file_name("https://h.test/a/b/tidewick-1.0.0-setup.exe?x=/y#z"),
              "tidewick-1.0.0-setup.exe");
}

TEST(TrustedComment, MustVouchForTheManifestsNewerRelease) {
    Manifest manifest;
    manifest.version = "0.2.0";
    manifest.url = "https://example.test/dl/tidewick-0.2.0-setup.exe";
    const std::string file = "tidewick-0.2.0-setup.exe";
    // An empty second value means that the release is accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {release_comment("0.2.0", file), ""},
        {release_comment("0.1.5", file),
         "the signature is for version 0.1.5, but the release manifest offers it as 0.2.0"},
        // Equal by precedence, but not the same text: the comment must name what the manifest
        // names.
        {release_comment("0.2.0+build.7", file),
         "the signature is for version 0.2.0+build.7, but the release manifest offers it as "
         "0.2.0"},
        {release_comment("0.2.0", "tidewick-0.1.5-setup.exe"),
         "the signature is for the file tidewick-0.1.5-setup.exe, but the release manifest "
         "offers tidewick-0.2.0-setup.exe"},
        {"tidewick 0.2.0 " + file, "the signature's trusted comment names no file"},
    };
    for (const auto& [comment, error] : cases) {
        // Version 0.1.5 is older than the running 0.1.7 too, yet the expected error is the
        // mismatch with the manifest: that comparison comes before the one with the running
        // version.
        const auto refused = refuse_signed_release(comment, manifest, "0.1.7");
        EXPECT_EQ(refused ? refused->message : "", error) << comment;
    }
    // The manifest and the comment agree, and neither is newer than what runs.
    const auto same = refuse_signed_release(release_comment("0.2.0", file), manifest, "0.2.0");
    EXPECT_EQ(same ? same->message : "",
              "the signed version 0.2.0 is not newer than the running 0.2.0");
}

// A whole update service over doubles. The order of the members matters: service comes last
// because its initialiser reads the public key file that keys has made and refers to https and
// machine. Its callbacks capture this, so a rig must not be copied or moved.
struct ServiceRig {
    MinisignKeys keys{"k"};
    FakeHttps https;
    testing::MemoryPrivateFiles machine;
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    // Whether each file was held at the moment it was started. It has to be noted inside the
    // callback, because the service lets go of the file afterwards.
    std::vector<bool> held_while_starting;
    int ended = 0;
    ReleaseUpdateService service{
        UpdateConfig{kEndpoint, base64(keys.public_key_file()), "passive"}, "0.1.7",
        ReleaseSeams{https, machine,
                     [this] { return fresh_update_folder(machine, machine, "Tidewick"); },
                     [this](const std::string& p, const std::vector<std::string>& a) {
                         // Records the start instead of running anything; the empty optional
                         // returned below reports success.
                         started.emplace_back(p, a);
                         held_while_starting.push_back(machine.held.count(p) != 0);
                         return std::optional<Error>();
                     },
                     [this] { ++ended; }}};

    // Publishes `package` at the package address behind a manifest offering `version`, signed
    // with `comment` as its trusted comment.
    void publish(const std::string& version, const std::string& package,
                 const std::string& comment) {
        // insert_or_assign replaces what an earlier publish left, so one rig can offer several
        // releases in turn; insert would keep the old answer.
        https.answers.insert_or_assign(kPackageUrl, package);
        https.answers.insert_or_assign(kEndpoint,
                                       manifest(version, keys.sign(package, false, comment)));
    }
    // Checks and, when a newer release is found, installs it; the installation's error, or "".
    std::string check_and_install() {
        // Moved out of the temporary Result so that it outlives this statement. One checker must
        // do both steps, as the installation works on the release that its own check found.
        auto checker = std::move(service.checker().value());
        const auto found = checker->check();
        // The prefix tells a failed check from a failed installation, whose message is returned as
        // it is.
        if (!found.ok()) return "check: " + found.error();
        if (!found.value()) return "up to date";
        const auto failed = checker->download_and_install();
        return failed ? failed->message : "";
    }
};

TEST(ReleaseService, InstallsOnlyANewerCorrectlySignedReleaseFromItsHeldFile) {
    ServiceRig rig;
    const std::string package = "MZ installer";
    // The running version is 0.1.7: the same version, an older one, and a pre-release of it, which
    // ranks below it.
    for (const char* same_or_older : {"0.1.7", "0.1.6", "0.1.7-rc.1"}) {
        rig.publish(same_or_older, package, release_comment(same_or_older));
        EXPECT_EQ(rig.check_and_install(), "up to date") << same_or_older;
        // A new checker that has not checked yet, so it has no release to install and must return
        // an error.
        auto checker = std::move(rig.service.checker().value());
        EXPECT_TRUE(checker->download_and_install().has_value());  // nothing to install
    }
    EXPECT_TRUE(rig.started.empty());

    // The checker is used directly from here on, not through check_and_install, because restart()
    // is called on it at the end.
    rig.publish("0.1.8", package, release_comment("0.1.8"));
    auto checker = std::move(rig.service.checker().value());
    EXPECT_EQ(checker->check().value(), std::optional<std::string>("0.1.8"));
    EXPECT_FALSE(checker->download_and_install().has_value());
    ASSERT_EQ(rig.started.size(), 1u);
    // The newest folder the fake machine has made, which is the one for this update.
    const std::string folder = rig.machine.made.back();
    EXPECT_TRUE(folder.starts_with("C:\\ProgramData\\Tidewick\\updates\\")) << folder;
    const std::string stored = folder + platform::kPathSeparator + "tidewick-setup.exe";
    EXPECT_EQ(rig.started[0].first, stored);
    EXPECT_EQ(rig.started[0].second, (std::vector<std::string>{"/P", "/R"}));
    EXPECT_EQ(rig.machine.files[stored], package);
    // Started while held; let go of once started.
    EXPECT_EQ(rig.held_while_starting, std::vector<bool>{true});
    EXPECT_TRUE(rig.machine.held.empty());
    checker->restart();
    // Counts over the whole run: the installation and the restart together end the program exactly
    // once.
    EXPECT_EQ(rig.ended, 1);
}

TEST(ReleaseService, RefusesWhatItsSignatureDoesNotVouchFor) {
    const std::string older = "MZ genuine installer of 0.1.5";
    struct Case {
        const char* label;
        std::string version;
        std::string comment;
        std::string error;
    };
    const std::vector<Case> cases = {
        // A genuine older installer, offered as a new release: the signed comment says what it
        // really is.
        {"rollback", "9.9.9", release_comment("0.1.5"),
         "the signature is for version 0.1.5, but the release manifest offers it as 9.9.9"},
        {"another file", "0.1.8", release_comment("0.1.8", "tidewick-0.1.8-setup.exe"),
         "the signature is for the file tidewick-0.1.8-setup.exe, but the release manifest "
         "offers tidewick-setup.exe"},
        // Signed before versions were named: it vouches for no version at all.
        {"the old form", "0.1.8", "tidewick 0.1.8 tidewick-setup.exe",
         "the signature's trusted comment names no file"},
    };
    // A new rig for each case, so that the checks for nothing started and nothing held speak of
    // that case alone.
    for (const Case& c : cases) {
        ServiceRig rig;
        rig.publish(c.version, older, c.comment);
        // The expected errors have no "check: " prefix. The check goes by the manifest and finds a
        // newer version; it is the installation that reads the trusted comment and refuses.
        EXPECT_EQ(rig.check_and_install(), c.error) << c.label;
        EXPECT_TRUE(rig.started.empty()) << c.label;
        EXPECT_TRUE(rig.machine.held.empty()) << c.label;
    }

    // A signature whose trusted comment was changed afterwards (to the manifest's version) is
    // refused by the comment's own signature.
    ServiceRig rig;
    std::string signature = rig.keys.sign(older, false, release_comment("0.1.5"));
    // Replaces 13 characters with 13, so only the version changes. It now agrees with the
    // manifest, and comparing the versions would not notice.
    signature.replace(signature.find("version:0.1.5"), 13, "version:9.9.9");
    rig.https.answers.insert_or_assign(kPackageUrl, older);
    rig.https.answers.insert_or_assign(kEndpoint, manifest("9.9.9", signature));
    EXPECT_EQ(rig.check_and_install(), "the signature's trusted comment has been altered");
    EXPECT_TRUE(rig.started.empty());
}

TEST(ReleaseService, ATamperedPackageIsNeitherStoredNorRun) {
    ServiceRig rig;
    // The signature is for other bytes than those served below. Its comment names the right
    // version and file, so only the content is wrong.
    rig.https.answers.emplace(
        kEndpoint,
        manifest("0.2.0", rig.keys.sign("the real one", false, release_comment("0.2.0"))));
    rig.https.answers.emplace(kPackageUrl, "a different one");
    EXPECT_EQ(rig.check_and_install(), "the signature does not match the downloaded file");
    // No file and not even a folder: the downloaded bytes are verified before anything is written.
    EXPECT_TRUE(rig.machine.files.empty());
    EXPECT_TRUE(rig.machine.made.empty());
    EXPECT_TRUE(rig.started.empty());
}

TEST(ReleaseService, WhatIsCheckedIsWhatTheHeldFileHolds) {
    // The download is good, but the file reads back otherwise (changed between its write and
    // its hold): the check over the read-back bytes refuses it.
    ServiceRig rig;
    rig.publish("0.2.0", "MZ the real one", release_comment("0.2.0"));
    // The fake returns this text when the stored file is read, whatever was written. The check
    // over the download passes, and the one over the held file fails.
    rig.machine.read_back_instead = "MZ swapped in";
    EXPECT_EQ(rig.check_and_install(), "the signature does not match the downloaded file");
    EXPECT_TRUE(rig.started.empty());
    // A refusal after the file was stored still lets go of it.
    EXPECT_TRUE(rig.machine.held.empty());
}

TEST(ReleaseService, NoSafeFolderNoInstallation) {
    ServiceRig rig;
    // On Windows the right to delete children lets its holder remove a folder whatever that
    // folder's own permissions say. A private folder inside would not help, so the parent itself
    // is refused.
    rig.machine.security["C:\\ProgramData"].entries.push_back(
        testing::MemoryPrivateFiles::allow(platform::sids::kUsers, platform::rights::kDeleteChild));
    rig.publish("0.2.0", "MZ", release_comment("0.2.0"));
    EXPECT_EQ(rig.check_and_install(),
              "the update cannot be stored safely: C:\\ProgramData lets Users replace the "
              "folders inside it, so no update can be kept there safely");
    EXPECT_TRUE(rig.started.empty());
}

// Through the update check itself: the refusal is an installation failure, reported with its
// reason on the failure path every installation error takes.
TEST(ReleaseService, TheLyingManifestIsReportedAsAFailedInstallation) {
    // The rig's real update service is put into an App made of doubles, so the refusal passes
    // through the same code as in the program.
    ServiceRig rig;
    rig.publish("9.9.9", "MZ genuine installer of 0.1.5", release_comment("0.1.5"));
    testing::FakeHost host;
    testing::MemoryAppFiles files;
    testing::FakeAutostart autostart;
    testing::FakeNativeWindows native;
    testing::FakeMessageBoxes boxes;
    std::ostringstream log;
    App app{host, Services{files, autostart, native, boxes, rig.service, log}};
    check_for_updates(app, false);
    const std::string reason =
        "the signature is for version 0.1.5, but the release manifest offers it as 9.9.9";
    // The log shows the manifest's version, since that is what the check found; the signed version
    // appears only in the reason.
    EXPECT_EQ(log.str(),
              "[updater] found 0.1.7 -> 9.9.9, downloading\u2026\n"
              "[updater] install failed: " +
                  reason + "\n");
    ASSERT_FALSE(host.events().empty());
    EXPECT_EQ(host.events().back()["payload"]["status"], "error");
    EXPECT_EQ(host.events().back()["payload"]["detail"], reason);
    // A failed installation must leave the program running: the quit flag stays unset and the
    // rig's end callback is not called.
    EXPECT_FALSE(app.quit_flag().value);
    EXPECT_TRUE(rig.started.empty());
    EXPECT_EQ(rig.ended, 0);
}

TEST(ReleaseService, OffWithoutAUsableKeyOrEndpointAndSaysWhy) {
    MinisignKeys keys("k");
    const std::string good_key = base64(keys.public_key_file());
    const std::string placeholder =
        base64("untrusted comment: minisign public key 0000000000000000\n" +
               base64("Ed" + std::string(40, '\0')) + "\n");
    const std::string off = "updates are off in this build";
    const struct {
        const char* name;
        UpdateConfig config;
        // The text expected both from off() and as the error of checker(). With neither value set
        // it is the bare sentence; when just one is missing or cannot be used, the reason is
        // added.
        std::string why;
    } cases[] = {
        {"a build without them", {"", ""}, off},
        {"no endpoint", {"", good_key}, off + ": it has no update endpoint"},
        {"no key", {kEndpoint, ""}, off + ": it has no update public key"},
        {"plain http",
         {"http://example.test/latest.json", good_key},
         off + ": the update endpoint is not an https address: http://example.test/latest.json"},
        {"the all-zero key",
         {kEndpoint, placeholder},
         off + ": the update public key cannot verify anything: its point is not of the group's "
               "prime order (a point of small order)"},
        {"not a key",
         {kEndpoint, "k"},
         off + ": the update public key is not a minisign public key"},
    };
    for (const auto& c : cases) {
        testing::MemoryPrivateFiles files;
        FakeHttps https;
        int started = 0;
        // The folder callback fails and the start callback only counts. Neither should be reached,
        // because the service is off before any step of an update.
        ReleaseUpdateService service(
            c.config, "0.1.7",
            ReleaseSeams{https, files, [] { return Result<std::string>(Error{"no folder"}); },
                         [&started](const std::string&, const std::vector<std::string>&) {
                             ++started;
                             return std::optional<Error>();
                         },
                         [] {}});
        // Both calls give the same text, so a caller may ask off() first or simply try to get a
        // checker.
        EXPECT_EQ(service.off(), c.why) << c.name;
        EXPECT_EQ(service.checker().error(), c.why) << c.name;

        // The start says so once and starts no periodic check; "Check for Updates" answers
        // with the reason. Nothing is fetched, verified or started.
        testing::FakeHost host;
        testing::MemoryAppFiles app_files;
        testing::FakeAutostart autostart;
        testing::FakeNativeWindows native;
        testing::FakeMessageBoxes boxes;
        std::ostringstream log;
        {
            // The inner block ends the App before the log is compared for the last time, so a line
            // written while it shuts down would be caught too.
            App app{host, Services{app_files, autostart, native, boxes, service, log}};
            start_update_thread(app);
            // Compared right after the call, so the line has to be written before
            // start_update_thread returns.
            EXPECT_EQ(log.str(), "[updater] " + c.why + "\n") << c.name;
            check_for_updates(app, true);
            // Runs whatever the check posted to the host before the message boxes are counted.
            host.run_posted();
        }
        EXPECT_EQ(log.str(), "[updater] " + c.why + "\n[updater] unavailable: " + c.why + "\n")
            << c.name;
        // One box for the start and the requested check together, and its text is the answer to
        // the check.
        ASSERT_EQ(boxes.boxes.size(), 1u) << c.name;
        EXPECT_EQ(boxes.boxes[0].text, "Could not check for updates.\n\n" + c.why);
        EXPECT_TRUE(https.asked.empty()) << c.name;
        EXPECT_EQ(started, 0);
    }
}

TEST(ReleaseService, FetchErrors) {
    MinisignKeys keys("k");
    testing::MemoryPrivateFiles files;
    FakeHttps https;
    const ReleaseSeams seams{
        https, files, [] { return Result<std::string>(Error{"no folder"}); },
        [](const std::string&, const std::vector<std::string>&) { return std::optional<Error>(); },
        [] {}};
    // The key and the endpoint are usable, so the service is on, but https has no answers and the
    // first request fails.
    ReleaseUpdateService service({kEndpoint, base64(keys.public_key_file())}, "0.1.7", seams);
    EXPECT_FALSE(service.off().has_value());
    // The client's error reaches the caller unchanged, and it names the endpoint, so the manifest
    // is what was asked for first.
    EXPECT_EQ(service.checker().value()->check().error(), std::string("404 for ") + kEndpoint);
}

}  // namespace
}  // namespace tw::sillwork
