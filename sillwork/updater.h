// The update check: asks the update service for a newer release, reports what it finds, and
// installs it at once.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "sillwork/app.h"

namespace tw::sillwork {

// One check's conversation with the update service.
class UpdateChecker {
  public:
    virtual ~UpdateChecker() = default;
    // The newer release's version, nothing when the running one is the latest, or an error.
    virtual Result<std::optional<std::string>> check() = 0;
    // Downloads the release found by check(), verifies it, runs its installer and waits until
    // the installer says it has taken over. Nothing on success; an error (this process keeps
    // running) when any step fails or the installer never says so.
    virtual std::optional<Error> download_and_install() = 0;
    // Quits this program through its usual quit steps, so that the installer can replace it and
    // start the new version. Nothing of the check runs after it.
    virtual void restart() = 0;
};

class UpdateService {
  public:
    virtual ~UpdateService() = default;
    // Fails with a description when the service is not configured.
    virtual Result<std::unique_ptr<UpdateChecker>> checker() = 0;
    // Why this build never checks for updates (it has no usable release key or endpoint), a
    // text beginning "updates are off in this build"; nothing when it can check.
    virtual std::optional<std::string> off() const { return std::nullopt; }
    // Called once, when the application quits: a request in flight ends at once with an error,
    // and every later one fails without being made.
    virtual void cancel() {}
};

inline constexpr std::chrono::seconds kUpdateInterval{86400};

// Starts the periodic check: one now, then one a day after each check ends. When updates are
// off in this build it says so once instead, and only "Check for Updates" answers, with why.
void start_update_thread(App& app);

// Runs one check. A user's check (`interactive`) while another check runs joins that one and
// returns at once: the running check then answers with the boxes a user's check shows.
//
// A newer release is installed only while no work runs (App::install_gate()): the check waits
// for running work, with the status "waiting", then holds the gate, with the status
// "installing", so that no work starts from the download until the program has quit. A failed
// installation reopens the gate and reports "error"; a successful one quits the program.
void check_for_updates(App& app, bool interactive);

void emit_updater_status(App& app, const std::string& status,
                         const std::optional<std::string>& detail);

// Shows the box on the main thread and returns at once.
void show_message_dialog(App& app, const std::string& title, const std::string& text);

}  // namespace tw::sillwork
