// The command-line companion: runs one command through the dispatcher and prints, one JSON object
// per line, every event the command causes and then its answer.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/commands.h"
#include "app/leftover_commands.h"
#include "core/event_sink.h"
#include "platform/seams.h"

namespace tw::app {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCommandFailed = 1;
inline constexpr int kExitUsage = 2;

// Commands of other libraries, chained after the program's own (the tray library's settings
// commands in tidewick-cmd). `add` receives the sink that prints events and the chain to add to;
// the tables it adds must outlive the call. `usage` lines join the usage text's command list.
struct ExtraCommands {
    std::string usage;
    std::function<void(EventSink& events, CommandChain& chain)> add;
};

// `args` are the arguments after the program name. Returns the process exit status. Returns only
// once every background task the command started has ended. With `leftovers`, batches save the
// leftover scan's snapshots and `leftovers_scan` is answered.
int run_command_tool(const std::vector<std::string>& args, platform::Seams& os, std::ostream& out,
                     std::ostream& err, const ExtraCommands& extra = {},
                     const std::optional<LeftoverSeams>& leftovers = std::nullopt);

}  // namespace tw::app
