#pragma once

#include <atomic>

#include "platform/process.h"

namespace tw::platform::win32 {

// Starts programs with CreateProcessW, or CreateProcessWithTokenW and the desktop shell's token
// for the signed-in user, and waits for the real end of an uninstall: the child runs inside a job
// object, so that the copies uninstallers start of themselves are seen too. Where the system
// cannot give the user's token (Wine, or no desktop shell), the program is started as before
// with this process's own token, and that is said once on standard error.
class Win32Launcher final : public Launcher {
  public:
    LaunchResult run_and_wait(const LaunchRequest& request) override;
    // With the desktop shell's token through ExpandEnvironmentStringsForUserW, else this
    // process's environment.
    std::optional<std::string> expand_user_environment(std::string_view text) override;
    // SHGetKnownFolderPath.
    std::optional<std::string> system_folder(SystemFolder which) override;
    // A named mutex in Tidewick's private namespace (see own_objects_win32.h), where batches of
    // every session meet. When that mutex cannot be had as ours, the batch goes on without it
    // and says so on the diagnostics.
    std::unique_ptr<BatchClaim> claim_batch(std::string& why) override;
    // The installer's mutex Global\_MSIExecute, waited for (and let go of at once) when the
    // system made it.
    InstallerState wait_for_installer(std::chrono::milliseconds wait) override;

  private:
    std::atomic<bool> said_no_user_token_{false};
    std::atomic<bool> said_installer_mutex_untrusted_{false};
};

}  // namespace tw::platform::win32
