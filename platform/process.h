// Starting an uninstaller and waiting for it: the narrow seam between the uninstall engine and
// the operating system. Text crosses it as UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// Whether a started console program may open a console window (CREATE_NO_WINDOW otherwise).
enum class ChildWindow { Allowed, None };
enum class StandardStreams { Inherit, Discard /* empty input, output thrown away */ };
// Whose rights the started program gets: this process's own, or those the signed-in user has
// without elevation (the desktop shell's), for what that user could have changed.
enum class RunAs { ThisProcess, SignedInUser };

// How the wait goes on once the started process has ended while others it started still run.
// Without `work_done` they are waited for as long as they run. With it, once it answers yes
// (for an uninstaller: its registry entry is gone) they get `grace` more; whatever still runs
// then is left running, listed in the result, and not waited for.
struct AfterFirstExit {
    // Asked about twice a second from the launching thread, only after the first process ended.
    std::function<bool()> work_done;
    std::chrono::milliseconds grace{10'000};
};

// A watcher of one running uninstall, which the launcher's wait consults about twice a second
// (from the thread that waits) for as long as the uninstall runs. Through it the uninstall can be
// ended before its time, its windows are reported, and one of them can be brought to the front;
// nothing else ever reaches the processes being waited for.
class RunWatch {
  public:
    virtual ~RunWatch() = default;
    // Whether the uninstall is to be ended now: every process of it (its whole job) is ended.
    virtual bool end_requested() = 0;
    // A window of the uninstall that waits for the user became visible (true) or has gone
    // (false). Called on changes only.
    virtual void window_shown(bool shown) = 0;
    // Whether the window reported shown is to be brought to the front; taking the request
    // clears it. The answer, once tried, goes to `front_result`.
    virtual bool take_front_request() = 0;
    // Whether the window reported shown was brought to the front; `why` when not.
    virtual void front_result(bool done, const std::string& why) = 0;
};

struct LaunchRequest {
    // A path (with a separator) or a bare name, which the launcher searches for.
    std::string program;
    // Passed to the child one by one; each arrives unchanged.
    std::vector<std::string> args;
    ChildWindow window = ChildWindow::Allowed;
    StandardStreams streams = StandardStreams::Inherit;
    RunAs run_as = RunAs::ThisProcess;
    AfterFirstExit after_first_exit;
    // Consulted while the program runs; none: the wait only waits.
    RunWatch* watch = nullptr;
};

// A process of the launch that was still running when the wait ended.
struct LeftRunning {
    std::string name;  // its executable's file name
    std::uint32_t pid = 0;
};

struct LaunchResult {
    enum class Kind {
        // Started and finished; `exit_code` is the started process's own.
        Exited,
        // A bare name that the search found nowhere.
        NotFound,
        // Starting failed with the Win32 error `os_error`.
        OsError,
        // The launcher would not start it; `message` says why.
        Refused,
        // Started, and ended before its time because the watch asked for it.
        Ended,
    };
    Kind kind = Kind::Exited;
    std::uint32_t exit_code = 0;
    std::uint32_t os_error = 0;
    std::string message;
    // Started with the signed-in user's unelevated token. False when this process's own token
    // was used, also when the user's was asked for but the system could not give it.
    bool unelevated = false;
    // Processes the launch started that still ran when the wait ended (Exited only).
    std::vector<LeftRunning> left_running;
};

// The folders that machine-wide commands may name through environment references, as the
// system's known-folder API gives them (the 64-bit view of Program Files).
enum class SystemFolder {
    Windows,
    ProgramFiles,
    ProgramFilesX86,
    ProgramFilesCommon,
    ProgramFilesCommonX86,
    ProgramData,
};

inline constexpr std::string_view kAnotherBatch =
    "Another uninstall batch is already running on this computer";

// Held while an uninstall batch runs; letting go of it ends the claim.
class BatchClaim {
  public:
    virtual ~BatchClaim() = default;
};

// Whether another installation holds the Windows Installer.
enum class InstallerState { Free, Busy };

class Launcher {
  public:
    virtual ~Launcher() = default;
    // Starts the program and returns once it, and every process it started itself, have ended.
    virtual LaunchResult run_and_wait(const LaunchRequest& request) = 0;
    // `text` with its %NAME% references replaced from the signed-in user's own environment (this
    // process's when the user's cannot be had); unknown ones stay as written. Nothing when the
    // text cannot be expanded.
    virtual std::optional<std::string> expand_user_environment(std::string_view text) = 0;
    // Where a system folder is; nothing when the system will not say.
    virtual std::optional<std::string> system_folder(SystemFolder which) = 0;
    // Claims the one uninstall batch this machine may run at a time, across processes. Nothing,
    // with the reason in `why`, when another batch holds it or whether one does cannot be told.
    // A guard that cannot be had at all (its name taken by someone else's object) gives a claim
    // that guards nothing: the batch runs. Must be let go of on the thread that made it.
    virtual std::unique_ptr<BatchClaim> claim_batch(std::string& why) = 0;
    // Waits up to `wait` for the Windows Installer to be free of another installation. Busy
    // only when it was held for the whole of `wait`; Free at once when it is not held, or held
    // by something that is not the system's installer (nothing to wait for).
    virtual InstallerState wait_for_installer(std::chrono::milliseconds wait) = 0;
};

}  // namespace tw::platform
