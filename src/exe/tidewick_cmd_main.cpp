// tidewick-cmd.exe: runs one command from a script or a test, exactly as the page would, and
// the installer's and uninstaller's own steps, which the page never reaches.
#include <iostream>

#include "app/cmd_tool.h"
#include "app/install_folder.h"
#include "exe/tidewick_sillwork.h"
#include "platform/folder_security.h"
#include "platform/seams.h"

int main() {
    // Before anything can load a DLL by name: from now on only the system folder is searched.
    const auto dll_search = tw::platform::restrict_dll_search();
    tw::platform::use_binary_standard_streams();
    if (dll_search) std::cerr << "tidewick-cmd: " << *dll_search << "\n";
    const auto args = tw::platform::program_arguments();
    if (!args) {
        std::cerr << "tidewick-cmd: cannot read the command line\n";
        return tw::app::kExitUsage;
    }
    tw::platform::SystemSeams system;
    tw::exe::CommandToolSettings settings;
    tw::app::InstallerCommands installer(tw::platform::system_folder_permissions());
    tw::app::ExtraCommands extra = settings.extra_commands();
    extra.usage += tw::app::InstallerCommands::kUsage;
    extra.add = [add = extra.add, &installer](tw::EventSink& events, tw::CommandChain& chain) {
        add(events, chain);
        chain.add(installer);
    };
    return tw::app::run_command_tool(*args, system.seams(), std::cout, std::cerr, extra);
}
