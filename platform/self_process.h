// What a program needs to replace itself: its own executable, and starting a program that
// outlives this process.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tw::platform {

std::optional<std::string> own_executable_path();
// Ends this process at once with `status`: no destructors, no waiting for other threads. For a
// quit that has run past its time limit.
[[noreturn]] void end_process_now(int status);
// Starts `program` with `args` (each passed on unchanged) and does not wait for it.
std::optional<Error> start_detached(const std::string& program,
                                    const std::vector<std::string>& args);

// Starts `program` with `args` and one more argument, `ready_switch` followed by the decimal
// value of a handle to an unnamed event: the only handle the program inherits. The program sets
// the event once it has taken over (an installer that must replace this program: its
// arguments read, its log open). Waits up to `bound` for that. Errors when the program cannot
// be started, ends before it sets the event, or does not set it in time; the program is left
// running in that last case.
std::optional<Error> start_and_await_ready(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const std::string& ready_switch,
                                           std::chrono::milliseconds bound);

}  // namespace tw::platform
