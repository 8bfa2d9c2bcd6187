// Tidewick's start-up, event loop and shutdown: the services of the tray library, the shared
// states, the command dispatcher, the window-event handler and the set-up step, in that order,
// around the application host.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sillwork/app.h"

namespace tw::shell {

inline constexpr int kExitStartupFailed = 101;

// The tray library configured the way Tidewick uses it.
sillwork::SillworkConfig tidewick_sillwork_config();

// "--start-minimised" as a whole argument, anywhere after the program path.
bool wants_start_minimised(const std::vector<std::string>& args);

// Runs the program until Quit (0). A failed start-up writes "error while running Tidewick:
// {error}" to `err` and returns kExitStartupFailed. A second launch hands over to the running
// instance and returns 0 at once.
int run_tidewick(const std::vector<std::string>& args, std::ostream& err);

}  // namespace tw::shell
