// The command-line companion: runs one command through the dispatcher and prints, one JSON object
// per line, every event the command causes and then its answer.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/seams.h"

namespace tw::app {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCommandFailed = 1;
inline constexpr int kExitUsage = 2;

// `args` are the arguments after the program name. Returns the process exit status. Returns only
// once every background task the command started has ended.
int run_command_tool(const std::vector<std::string>& args, platform::Seams& os, std::ostream& out,
                     std::ostream& err);

}  // namespace tw::app
