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

// The system pieces the service drives; the real ones in the program, doubles in tests.
struct ReleaseSeams {
    platform::HttpsClient& https;
    platform::AppFiles& files;
    // Where the downloaded installer is stored.
    std::function<std::optional<std::string>()> download_folder;
    // Starts the installer without waiting for it.
    std::function<std::optional<Error>(const std::string& program,
                                       const std::vector<std::string>& args)>
        start_installer;
    // Ends this process; the installer starts the program again once it can replace it.
    std::function<void()> end_process;
};

class ReleaseUpdateService final : public UpdateService {
  public:
    ReleaseUpdateService(UpdateConfig config, std::string current_version, ReleaseSeams seams)
        : config_(std::move(config)), current_(std::move(current_version)), seams_(seams) {}

    Result<std::unique_ptr<UpdateChecker>> checker() override;

    static constexpr std::size_t kMaxManifestBytes = 1 << 20;
    static constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;

  private:
    UpdateConfig config_;
    std::string current_;
    ReleaseSeams seams_;
};

}  // namespace tw::sillwork
