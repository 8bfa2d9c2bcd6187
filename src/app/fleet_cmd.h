// tidewick-cmd's plain verbs, `list` and `uninstall`, for scripts and deployment tools: programs
// chosen by selectors, a plan, one JSON line per step with a stable `code`, documented exit codes
// and an optional log.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/leftover_commands.h"
#include "platform/seams.h"

namespace tw::app {

// `args` are those after the verb. Both return the process exit status. `leftovers`: where the
// snapshot before each uninstaller is saved and leftovers are looked for (none: no snapshot is
// taken, and --leftovers certain reports each program's leftovers as failed).
int run_list_verb(const std::vector<std::string>& args, platform::Seams& os, std::ostream& out,
                  std::ostream& err);
int run_uninstall_verb(const std::vector<std::string>& args, platform::Seams& os, std::ostream& out,
                       std::ostream& err,
                       const std::optional<LeftoverSeams>& leftovers = std::nullopt);

// The verbs' part of the usage text.
extern const char* const kFleetUsage;

}  // namespace tw::app
