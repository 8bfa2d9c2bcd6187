#pragma once

#include "platform/process.h"

namespace tw::platform::win32 {

// Starts programs with CreateProcessW and waits for the real end of an uninstall: the child runs
// inside a job object, so that the copies uninstallers start of themselves are seen too.
class Win32Launcher final : public Launcher {
  public:
    LaunchResult run_and_wait(const LaunchRequest& request) override;
    std::optional<std::string> expand_environment(std::string_view text) override;
    // A named mutex in Tidewick's private namespace (see own_objects_win32.h), where batches of
    // every session meet. When that mutex cannot be had as ours, the batch goes on without it
    // and says so on the diagnostics.
    std::unique_ptr<BatchClaim> claim_batch(std::string& why) override;
};

}  // namespace tw::platform::win32
