// Starting an uninstaller and waiting for it: the narrow seam between the uninstall engine and
// the operating system. Text crosses it as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw::platform {

// Win32 error codes the uninstall engine tells apart.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorInvalidDrive = 15;
inline constexpr std::uint32_t kErrorBadNetpath = 53;
inline constexpr std::uint32_t kErrorBadNetName = 67;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorBadPathname = 161;
inline constexpr std::uint32_t kErrorFilenameExcedRange = 206;

// What a path names, links followed.
enum class PathKind {
    RegularFile,
    Directory,
    NotFound,
    // The drive or network share that should hold the path cannot be reached.
    VolumeUnavailable,
    // The system would not say (access denied, sharing violation...): nothing can be concluded.
    Unknown,
};

enum class Window { Allowed, None /* CREATE_NO_WINDOW */ };
enum class StandardStreams { Inherit, Discard /* empty input, output thrown away */ };

struct LaunchRequest {
    // A path (with a separator) or a bare name, which the launcher searches for.
    std::string program;
    // Passed to the child one by one; each arrives unchanged.
    std::vector<std::string> args;
    Window window = Window::Allowed;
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
    virtual PathKind probe_path(const std::string& path) = 0;
    // Starts the program and returns once it, and every process it started itself, have ended.
    virtual LaunchResult run_and_wait(const LaunchRequest& request) = 0;
};

}  // namespace tw::platform
