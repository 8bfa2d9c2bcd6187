// Starting an uninstaller and waiting for it: the narrow seam between the uninstall engine and
// the operating system. Text crosses it as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw::platform {

// Whether a started console program may open a console window (CREATE_NO_WINDOW otherwise).
enum class ChildWindow { Allowed, None };
enum class StandardStreams { Inherit, Discard /* empty input, output thrown away */ };

struct LaunchRequest {
    // A path (with a separator) or a bare name, which the launcher searches for.
    std::string program;
    // Passed to the child one by one; each arrives unchanged.
    std::vector<std::string> args;
    ChildWindow window = ChildWindow::Allowed;
    StandardStreams streams = StandardStreams::Inherit;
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
    };
    Kind kind = Kind::Exited;
    std::uint32_t exit_code = 0;
    std::uint32_t os_error = 0;
    std::string message;
};

class Launcher {
  public:
    virtual ~Launcher() = default;
    // Starts the program and returns once it, and every process it started itself, have ended.
    virtual LaunchResult run_and_wait(const LaunchRequest& request) = 0;
};

}  // namespace tw::platform
