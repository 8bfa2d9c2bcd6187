/*
 * Offers the settings commands to the command-line tool without starting the library until one of
 * them is called. CommandToolSettings owns the host, the services and the app in one Parts object;
 * extra_commands() hands out a hook that connects the event sink and adds the command table to the
 * chain. The table then initialises the app on first use and passes the call on.
 */
#include "exe/tidewick_sillwork.h"

#include <iostream>

#include "app/product.h"
#include "platform/app_files.h"
#include "platform/autostart.h"
#include "platform/message_box.h"
#include "platform/native_window.h"
#include "platform/self_process.h"
#include "sillwork/commands.h"
#include "sillwork/headless_host.h"
#include "shell/startup.h"
#include "sillwork/release.h"

namespace tw::exe {

namespace {

// Initialises the library on the first call of one of its commands.
class LazySettingsCommands final : public CommandTable {
  public:
    explicit LazySettingsCommands(sillwork::App& app) : app_(app), commands_(app) {}

    bool dispatch(std::string_view name, const nlohmann::json& args,
                  const Responder& respond) override {
        // The name is tested before anything is initialised, so a call meant for another table has
        // no side effects here and the chain goes on to the next one.
        if (name != "settings_get" && name != "settings_set" && name != "app_get_state") {
            return false;
        }
        if (app_.state() == nullptr) {
            if (auto failed = sillwork::init_sillwork(app_, shell::tidewick_sillwork_config())) {
                // The failure is the call's one answer. Returning false after it would let the
                // chain try further tables and answer a second time.
                respond(Error{failed->message});
                return true;
            }
        }
        return commands_.dispatch(name, args, respond);
    }

  private:
    sillwork::App& app_;
    sillwork::SettingsCommands commands_;
};

}  // namespace

// Gives no path when this process cannot find its own; otherwise tidewick.exe in the same folder,
// without checking that it exists.
std::optional<std::string> program_beside_us() {
    const std::optional<std::string> self = platform::own_executable_path();
    if (!self) return std::nullopt;
    return platform::join_path(platform::parent_folder(*self), "tidewick.exe");
}

// Member order matters: app is built from host, autostart and updates, and commands from app, so
// each must be declared after what it uses. Destruction then runs the other way round.
struct CommandToolSettings::Parts {
    sillwork::HeadlessHost host{app::kProductName, app::kVersion, app::kAppIdentifier};
    // The logon task starts the program beside this tool, never the tool itself.
    std::unique_ptr<platform::Autostart> autostart =
        platform::make_logon_task_autostart(app::kAutostartTaskName, program_beside_us());
    platform::HttpsClient& https = platform::system_https_client();
    // The settings commands never check for updates; the service stays unconfigured.
    sillwork::ReleaseUpdateService updates{
        {},
        app::kVersion,
        sillwork::ReleaseSeams{https, platform::system_private_files(),
                               [] { return Result<std::string>(Error{"not here"}); },
                               [](const std::string&, const std::vector<std::string>&) {
                                   return std::optional<Error>(Error{"not here"});
                               },
                               [] {}}};
    sillwork::App app{host,
                      {platform::system_app_files(), *autostart, platform::system_native_windows(),
                       platform::system_message_boxes(), updates, std::cerr}};
    LazySettingsCommands commands{app};
};

CommandToolSettings::CommandToolSettings() : parts_(std::make_unique<Parts>()) {}
// Defined here because unique_ptr can delete Parts only where the type is complete; the header
// merely declares it.
CommandToolSettings::~CommandToolSettings() = default;

app::ExtraCommands CommandToolSettings::extra_commands() {
    app::ExtraCommands extra;
    extra.usage =
        "  settings_get         the window settings\n"
        "  settings_set         {\"partial\": {\"opacity\": 0.35..1, \"alwaysOnTop\": BOOL,\n"
        "                        \"startMinimised\": BOOL, ...}}   changes and saves them\n"
        "  app_get_state        the version, the settings and the platform\n";
    // The hook captures this and the chain keeps a plain pointer to the table, so this object must
    // outlive both. The sink is set first, so that the host has it before a command can be
    // dispatched.
    extra.add = [this](EventSink& events, CommandChain& chain) {
        parts_->host.set_events(&events);
        chain.add(parts_->commands);
    };
    return extra;
}

}  // namespace tw::exe
