// tidewick.exe: the desktop program.
#include <iostream>

#include "platform/seams.h"
#include "shell/startup.h"

int main() {
    tw::platform::use_binary_standard_streams();
    const auto args = tw::platform::program_arguments();
    if (!args) {
        std::cerr << "error while running Tidewick: the command line cannot be read\n";
        return tw::shell::kExitStartupFailed;
    }
    return tw::shell::run_tidewick(*args, std::cerr);
}
