// What a program needs to replace itself: its own executable, and starting a program that
// outlives this process.
#pragma once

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

}  // namespace tw::platform
