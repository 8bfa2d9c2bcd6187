// tidewick.exe: the desktop program, a Windows GUI program without a console.
#include <iostream>

#include "app/product.h"
#include "platform/diagnostics.h"
#include "platform/seams.h"
#include "shell/startup.h"

int main() {
    // Before anything can load a DLL by name: from now on only the system folder is searched.
    const auto dll_search = tw::platform::restrict_dll_search();
    // Then, while the standard error this process was given can still be told apart from
    // handles of its own: diagnostics go there, or to the log file when there is none.
    tw::platform::install_program_diagnostics({tw::app::kAppIdentifier, tw::app::kLogFileStem});
    if (dll_search) std::cerr << "[shell] " << *dll_search << "\n";
    const auto args = tw::platform::program_arguments();
    if (!args) {
        std::cerr << "error while running Tidewick: the command line cannot be read\n";
        return tw::shell::kExitStartupFailed;
    }
    return tw::shell::run_tidewick(*args, std::cerr);
}
