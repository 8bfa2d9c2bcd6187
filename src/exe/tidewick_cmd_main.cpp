// tidewick-cmd.exe: runs one command from a script or a test, exactly as the page would, and
// the installer's and uninstaller's own steps, which the page never reaches.
#include <iostream>

#include "app/cmd_tool.h"
#include "app/install_folder.h"
#include "app/product.h"
#include "exe/tidewick_sillwork.h"
#include "platform/folder_security.h"
#include "platform/held_file.h"
#include "platform/seams.h"
#include "sillwork/update_folder.h"

namespace {

// The uninstaller's step for what updates left behind, answered as
// {"removed": FOLDER or null} or the reason the folder was left alone.
class UpdateDownloadCommands final : public tw::CommandTable {
  public:
    static constexpr const char* kUsage =
        "  remove_update_downloads  removes the downloaded updates (the uninstaller's step)\n";

    bool dispatch(std::string_view name, const nlohmann::json&,
                  const tw::Responder& respond) override {
        if (name != "remove_update_downloads") return false;
        auto removed = tw::sillwork::remove_update_downloads(
            tw::platform::system_private_files(), tw::platform::system_folder_permissions(),
            tw::app::kAppIdentifier);
        if (!removed) {
            respond(tw::Error{removed.error()});
            return true;
        }
        nlohmann::ordered_json answer = nlohmann::ordered_json::object();
        answer["removed"] = removed.value() ? nlohmann::ordered_json(*removed.value()) : nullptr;
        respond(answer);
        return true;
    }
};

}  // namespace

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
    UpdateDownloadCommands downloads;
    tw::app::ExtraCommands extra = settings.extra_commands();
    extra.usage += tw::app::InstallerCommands::kUsage;
    extra.usage += UpdateDownloadCommands::kUsage;
    extra.add = [add = extra.add, &installer, &downloads](tw::EventSink& events,
                                                          tw::CommandChain& chain) {
        add(events, chain);
        chain.add(installer);
        chain.add(downloads);
    };
    return tw::app::run_command_tool(*args, system.seams(), std::cout, std::cerr, extra,
                                     tw::app::system_leftover_seams());
}
