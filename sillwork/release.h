// Releases: semantic versions, the release manifest, and the update service that fetches,
// verifies and installs them.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/app_files.h"
#include "platform/held_file.h"
#include "platform/http.h"
#include "sillwork/updater.h"

namespace tw::sillwork {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> prerelease;  // build metadata is dropped: it has no precedence
};

// "1.2.3", "1.2.3-rc.1+build.5", with an optional leading "v". Nothing when it is not one.
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence as semantic versioning defines it (a pre-release sorts before its release).
std::strong_ordering compare(const SemVer& a, const SemVer& b);

inline constexpr const char* kManifestPlatform = "windows-x86_64";

struct Manifest {
    std::string version;
    std::string url;
    std::string signature;
    std::string notes;
    std::string pub_date;
};

// The manifest's JSON; errors say which member is wrong.
Result<Manifest> parse_manifest(const std::string& text);

struct UpdateConfig {
    std::string endpoint;    // https address of latest.json
    std::string public_key;  // minisign public key (the Base64 of the key file, usually)
    std::string install_mode = "passive";
};

// The installer's arguments for an installation mode: passive shows progress only, quiet
// shows nothing; both ask the installer to start the program again when it is done.
std::vector<std::string> installer_arguments(const std::string& mode);

// What a release's signature vouches for, in its trusted comment (the part of a minisign
// signature that is signed too): "timestamp:<unix seconds> file:<installer file name>
// version:<version>". Fields are separated by spaces or tabs and may come in any order; fields
// of other names, and words without a colon, are passed over. `file` and `version` must each
// appear exactly once with a value, the version must be a version, and a timestamp, when there
// is one, must be a number.
struct SignedRelease {
    std::string file;
    std::string version;
};
Result<SignedRelease> parse_trusted_comment(std::string_view comment);

// The last part of a package address's path, without query or fragment: the file the
// signature's trusted comment must name.
std::string package_file_name(std::string_view url);

// Why a release whose manifest says `manifest` and whose signature's trusted comment says
// `comment` must not replace `running`: the comment names another version or file than the
// manifest, or a version that is not newer than the running one. Nothing when it may.
std::optional<Error> refuse_signed_release(const std::string& comment, const Manifest& manifest,
                                           const std::string& running);

// The system pieces the service drives; the real ones in the program, doubles in tests.
struct ReleaseSeams {
    platform::HttpsClient& https;
    // Creates and holds the downloaded installer's file.
    platform::PrivateFiles& files;
    // Makes a fresh folder for one download that only administrators and the system can change
    // (see fresh_update_folder).
    std::function<Result<std::string>()> download_folder;
    // Starts the installer without waiting for it.
    std::function<std::optional<Error>(const std::string& program,
                                       const std::vector<std::string>& args)>
        start_installer;
    // Ends this process; the installer starts the program again once it can replace it.
    std::function<void()> end_process;
};

class ReleaseUpdateService final : public UpdateService {
  public:
    // The configuration is checked here, the public key loaded (see load_public_key): with
    // none, or one that is not usable, updates are off and checker() says why.
    ReleaseUpdateService(UpdateConfig config, std::string current_version, ReleaseSeams seams);

    Result<std::unique_ptr<UpdateChecker>> checker() override;
    std::optional<std::string> off() const override { return off_; }
    void cancel() override { seams_.https.cancel_all(); }

    static constexpr std::size_t kMaxManifestBytes = 1 << 20;
    static constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;

  private:
    UpdateConfig config_;
    std::string current_;
    ReleaseSeams seams_;
    std::optional<std::string> off_;
};

}  // namespace tw::sillwork
