/*
 * Finds a newer release in a manifest and takes its package as far as starting the installer.
 * ReleaseUpdateService decides once, in its constructor, whether updates are on, and checker()
 * then hands out a ReleaseChecker, whose check() must have found a release before
 * download_and_install() does its work. The package is verified in memory and again as stored in
 * the held file, and its signed comment is compared with the manifest and the running version.
 * Version parsing and ordering serve both the manifest test and the signed one.
 */
#include "sillwork/release.h"

#include <charconv>

#include "core/json_read.h"
#include "sillwork/minisign.h"
#include "sillwork/update_folder.h"

namespace tw::sillwork {

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Refuses leading zeros and values that do not fit 64 bits: "0" and "10" pass, "01" does not.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Empty parts are kept, so "1..2" gives three and an empty text gives one. That is how "1.2.3-"
// ends up refused: its one empty identifier fails identifier_ok. The parts are views into the text
// given.
std::vector<std::string_view> split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = s.find(by);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

bool identifier_ok(std::string_view id) {
    return !id.empty() && id.find_first_not_of(
                              "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                              std::string_view::npos;
}

Result<std::string> text_member(const nlohmann::json& object, const char* key,
                                const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return Error{"the release manifest has no text \"" + std::string(key) + "\"" + where};
    }
    return it->get<std::string>();
}

// Refers to the service's configuration, version and seams rather than copying them, so the
// ReleaseUpdateService must outlive it. found_ carries the manifest from check() to
// download_and_install().
class ReleaseChecker final : public UpdateChecker {
  public:
    ReleaseChecker(const UpdateConfig& config, const std::string& current,
                   const ReleaseSeams& seams)
        : config_(config), current_(current), seams_(seams) {}

    Result<std::optional<std::string>> check() override {
        const std::optional<SemVer> running = parse_semver(current_);
        if (!running) return Error{"the running version " + current_ + " is not a version"};
        Result<std::string> body =
            seams_.https.get(config_.endpoint, ReleaseUpdateService::kMaxManifestBytes);
        if (!body) return Error{body.error()};
        Result<Manifest> manifest = parse_manifest(body.value());
        if (!manifest) return Error{manifest.error()};
        // Never a version that is not newer: equal or older releases are "up to date".
        if (compare(*parse_semver(manifest.value().version), *running) !=
            std::strong_ordering::greater) {
            // Reading both versions with * above relies on earlier tests: `running` was checked,
            // and parse_manifest refuses a version that does not parse.
            return std::optional<std::string>();
        }
        found_ = std::move(manifest).value();
        return std::optional<std::string>(found_->version);
    }

    std::optional<Error> download_and_install() override {
        if (!found_) return Error{"no newer release has been found"};
        Result<std::string> package =
            seams_.https.get(found_->url, ReleaseUpdateService::kMaxPackageBytes);
        if (!package) return Error{package.error()};
        // A download whose signature fails is not even stored.
        if (auto bad = verify_minisign(config_.public_key, found_->signature, package.value())) {
            return bad;
        }
        Result<std::string> folder = seams_.download_folder();
        if (!folder) return Error{"the update cannot be stored safely: " + folder.error()};
        Result<std::unique_ptr<platform::HeldFile>> held = seams_.files.hold_new_file(
            platform::join_path(folder.value(), kDownloadedInstallerName));
        if (!held) return Error{held.error()};
        // `held` stays alive to the end of the function, so the hold on the file lasts until
        // start_installer has returned.
        platform::HeldFile& file = *held.value();
        if (auto failed = file.write(package.value())) return failed;
        package = std::string();

        // What counts is what the held file holds: its bytes, read back through the hold that
        // keeps anyone from changing them before the installer starts, are checked again, and
        // the signed comment must vouch for this very release.
        Result<std::string> stored = file.read_all(ReleaseUpdateService::kMaxPackageBytes);
        if (!stored) return Error{stored.error()};
        Result<std::string> comment =
            verified_trusted_comment(config_.public_key, found_->signature, stored.value());
        if (!comment) return Error{comment.error()};
        if (auto refused = refuse_signed_release(comment.value(), *found_, current_)) {
            return refused;
        }
        return seams_.start_installer(file.path(), installer_arguments(config_.install_mode));
    }

    void restart() override { seams_.end_process(); }

  private:
    const UpdateConfig& config_;
    const std::string& current_;
    const ReleaseSeams& seams_;
    std::optional<Manifest> found_;
};

}  // namespace

// Cuts from the end inwards: build part, then prerelease, then the three numbers. "v1.2.3-rc.1+x"
// gives 1, 2, 3 and the identifiers "rc" and "1"; the build part is checked and dropped.
std::optional<SemVer> parse_semver(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // The "+" goes first because a build part may contain "-", which would otherwise be taken for
    // the start of a prerelease, as in "1.2.3+a-b".
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (std::string_view id : split(text.substr(plus + 1), '.')) {
            if (!identifier_ok(id)) return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    SemVer v;
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (std::string_view id : split(text.substr(dash + 1), '.')) {
            // Identifiers made of digits must also pass number(), so "01" is refused. compare()
            // relies on this when it reads them without a test.
            if (!identifier_ok(id) || (is_digits(id) && !number(id))) return std::nullopt;
            v.prerelease.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.prerelease.empty() || b.prerelease.empty()) {
        // At least one list is empty here, so equal sizes mean both are. Otherwise the version
        // without a prerelease is the higher: 1.0.0 comes after 1.0.0-rc.1.
        return b.prerelease.size() <=> a.prerelease.size() == 0
                   ? std::strong_ordering::equal
                   : (a.prerelease.empty() ? std::strong_ordering::greater
                                           : std::strong_ordering::less);
    }
    for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
        const std::string& x = a.prerelease[i];
        const std::string& y = b.prerelease[i];
        const bool xn = is_digits(x), yn = is_digits(y);
        if (xn && yn) {
            // As numbers 2 comes before 10, while as text it would come after; number() has a
            // value for what parse_semver let through.
            if (auto c = *number(x) <=> *number(y); c != 0) return c;
        } else if (xn != yn) {
            // An identifier made of digits ranks below one that is not, so 1.0.0-1 comes before
            // 1.0.0-rc.
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x.compare(y) <=> 0; c != 0) {
            return c;
        }
    }
    // All shared identifiers are equal, so the longer list wins: rc.1 comes after rc.
    return a.prerelease.size() <=> b.prerelease.size();
}

// Version, address and signature must be there; notes and date may be missing or of another type,
// and then keep their defaults. The version stays as written, since refuse_signed_release compares
// it as text.
Result<Manifest> parse_manifest(const std::string& text) {
    const nlohmann::json doc = read_json_or_discarded(text);
    if (doc.is_discarded() || !doc.is_object()) {
        return Error{"the release manifest is not a JSON object"};
    }
    Manifest m;
    Result<std::string> version = text_member(doc, "version", "");
    if (!version) return Error{version.error()};
    m.version = version.value();
    if (!parse_semver(m.version)) {
        return Error{"the release manifest's version " + m.version + " is not a version"};
    }
    const auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object() ||
        !platforms->contains(kManifestPlatform) || !(*platforms)[kManifestPlatform].is_object()) {
        return Error{std::string("the release manifest has no package for ") + kManifestPlatform};
    }
    const nlohmann::json& package = (*platforms)[kManifestPlatform];
    const std::string where = std::string(" for ") + kManifestPlatform;
    Result<std::string> url = text_member(package, "url", where);
    if (!url) return Error{url.error()};
    Result<std::string> signature = text_member(package, "signature", where);
    if (!signature) return Error{signature.error()};
    if (!platform::is_https_url(url.value())) {
        return Error{"the release package address is not https: " + url.value()};
    }
    m.url = url.value();
    m.signature = signature.value();
    if (auto notes = text_member(doc, "notes", "")) m.notes = notes.value();
    if (auto date = text_member(doc, "pub_date", "")) m.pub_date = date.value();
    return m;
}

Result<SignedRelease> parse_trusted_comment(std::string_view comment) {
    std::optional<std::string> file, version, timestamp;
    const auto malformed = [](const std::string& why) {
        return Error{"the signature's trusted comment " + why};
    };
    while (!comment.empty()) {
        const std::size_t start = comment.find_first_not_of(" \t");
        if (start == std::string_view::npos) break;
        comment.remove_prefix(start);
        const std::string_view word = comment.substr(0, comment.find_first_of(" \t"));
        comment.remove_prefix(word.size());
        const std::size_t colon = word.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = word.substr(0, colon);
        std::optional<std::string>* field = name == "file"        ? &file
                                            : name == "version"   ? &version
                                            : name == "timestamp" ? &timestamp
                                                                  : nullptr;
        if (field == nullptr) continue;
        // A repeated name is refused, as it would be unclear which value the signature vouches
        // for.
        if (field->has_value()) return malformed("names its " + std::string(name) + " twice");
        *field = std::string(word.substr(colon + 1));
        if ((*field)->empty()) return malformed("has an empty " + std::string(name));
    }
    if (!file) return malformed("names no file");
    if (!version) return malformed("names no version");
    if (!parse_semver(*version)) return malformed("names " + *version + ", which is not a version");
    if (timestamp && !is_digits(*timestamp)) {
        return malformed("has the time stamp " + *timestamp + ", which is not a number");
    }
    return SignedRelease{*file, *version};
}

std::string package_file_name(std::string_view url) {
    // Query and fragment go first because they may contain a slash: "a/setup.exe?x=/b" gives
    // "setup.exe". An address ending in a slash gives an empty name, which cannot match, as
    // parse_trusted_comment refuses an empty file.
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t slash = url.rfind('/');
    return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::optional<Error> refuse_signed_release(const std::string& comment, const Manifest& manifest,
                                           const std::string& running) {
    Result<SignedRelease> signed_release = parse_trusted_comment(comment);
    if (!signed_release) return Error{signed_release.error()};
    const SignedRelease& vouched = signed_release.value();
    // Compared as text, so "v1.2.0" does not match "1.2.0" although both parse to the same
    // version.
    if (vouched.version != manifest.version) {
        return Error{"the signature is for version " + vouched.version +
                     ", but the release manifest offers it as " + manifest.version};
    }
    const std::string file = package_file_name(manifest.url);
    if (vouched.file != file) {
        return Error{"the signature is for the file " + vouched.file +
                     ", but the release manifest offers " + file};
    }
    const std::optional<SemVer> current = parse_semver(running);
    if (!current) return Error{"the running version " + running + " is not a version"};
    // Asks the same as check() did, now of the signed version, which is known to parse because
    // parse_trusted_comment made sure of it.
    if (compare(*parse_semver(vouched.version), *current) != std::strong_ordering::greater) {
        return Error{"the signed version " + vouched.version + " is not newer than the running " +
                     running};
    }
    return std::nullopt;
}

// A mode that is neither of the two named, an empty or misspelt one included, gets the last list.
std::vector<std::string> installer_arguments(const std::string& mode) {
    if (mode == "quiet") return {"/S", "/R"};
    if (mode == "basicUi") return {"/R"};
    return {"/P", "/R"};
}

// The tests read the members because the parameters have been moved from. The first reason found
// is kept in off_ for checker() to report, and off_ staying empty means updates are on. The key is
// loaded only once the cheaper tests have passed.
ReleaseUpdateService::ReleaseUpdateService(UpdateConfig config, std::string current_version,
                                           ReleaseSeams seams)
    : config_(std::move(config)), current_(std::move(current_version)), seams_(seams) {
    const std::string off = "updates are off in this build";
    if (config_.endpoint.empty() && config_.public_key.empty()) {
        off_ = off;
    } else if (config_.endpoint.empty()) {
        off_ = off + ": it has no update endpoint";
    } else if (config_.public_key.empty()) {
        off_ = off + ": it has no update public key";
    } else if (!platform::is_https_url(config_.endpoint)) {
        off_ = off + ": the update endpoint is not an https address: " + config_.endpoint;
    } else if (Result<MinisignPublicKey> key = load_public_key(config_.public_key); !key) {
        off_ = off + ": " + key.error();
    }
}

Result<std::unique_ptr<UpdateChecker>> ReleaseUpdateService::checker() {
    // Nothing reaches the network or the signature code with updates off.
    if (off_) return Error{*off_};
    // Each call gives a separate checker with nothing found yet, so check() has to run on the same
    // object that installs.
    return std::unique_ptr<UpdateChecker>(
        std::make_unique<ReleaseChecker>(config_, current_, seams_));
}

}  // namespace tw::sillwork
