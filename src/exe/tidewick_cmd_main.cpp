// tidewick-cmd.exe: runs one command from a script or a test, exactly as the page would.
#include <iostream>

#include "app/cmd_tool.h"
#include "exe/tidewick_sillwork.h"
#include "platform/seams.h"

int main() {
    tw::platform::use_binary_standard_streams();
    const auto args = tw::platform::program_arguments();
    if (!args) {
        std::cerr << "tidewick-cmd: cannot read the command line\n";
        return tw::app::kExitUsage;
    }
    tw::platform::SystemSeams system;
    tw::exe::CommandToolSettings settings;
    return tw::app::run_command_tool(*args, system.seams(), std::cout, std::cerr,
                                     settings.extra_commands());
}
