// The settings commands a page may call: settings_get, settings_set and app_get_state; and the
// answer to the quit question.
#pragma once

#include "core/commands.h"
#include "sillwork/app.h"

namespace tw::sillwork {

class SettingsCommands final : public CommandTable {
  public:
    // `app` must outlive the table; init_sillwork must have run before the first call.
    explicit SettingsCommands(App& app) : app_(app) {}

    bool dispatch(std::string_view name, const nlohmann::json& args,
                  const Responder& respond) override;

  private:
    App& app_;
};

// The page's answer to the quit question (see quit_app): quit_after_work {"quit": bool}.
// Only the program with the tray has it; tidewick-cmd does not.
class QuitCommands final : public CommandTable {
  public:
    explicit QuitCommands(App& app) : app_(app) {}

    bool dispatch(std::string_view name, const nlohmann::json& args,
                  const Responder& respond) override;

  private:
    App& app_;
};

// settings_set's body: merges, saves, applies what the partial names, announces, refreshes the
// tray menu, and answers the settings object.
Json settings_set(App& app, const nlohmann::json& partial);
Json settings_get(App& app);
Json app_get_state(App& app);

}  // namespace tw::sillwork
