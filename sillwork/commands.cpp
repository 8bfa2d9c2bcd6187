/*
 * Answers the settings commands and the page's reply to the quit question. Each dispatch matches
 * the name, checks arguments where the command takes them, and passes the result or an error to
 * respond. It returns false, without responding, only for a name it does not handle; bad arguments
 * still count as handled.
 */
#include "sillwork/commands.h"

#include "core/args.h"
#include "sillwork/tray.h"
#include "sillwork/window.h"

namespace tw::sillwork {

Json settings_get(App& app) {
    return settings_json(read_settings(app));
}

Json settings_set(App& app, const nlohmann::json& partial) {
    Json result;
    if (SillworkState* state = app.state()) {
        // The block ends before the settings are applied because read_settings locks this same
        // mutex, which one thread must not lock twice.
        std::lock_guard lock(state->settings_mutex);
        merge_settings(state->settings, partial);
        (void)save_settings(app.services().files, state->settings_path, state->settings);
        // Taken under the same lock as the merge, so the answer and the broadcast show this call's
        // outcome even if another thread changes the settings right afterwards.
        result = settings_json(state->settings);
    } else {
        // Without a state nothing is merged or saved; the defaults are answered and announced.
        result = settings_json(PersistedSettings{});
    }

    // The named settings are applied again even when their new value was refused.
    const bool named = partial.is_object();
    if (named && partial.contains("alwaysOnTop")) {
        apply_always_on_top(app, read_settings(app).always_on_top);
    }
    if (named && partial.contains("opacity")) apply_opacity(app, read_settings(app).opacity);
    if (named && partial.contains("startMinimised")) sync_autostart(app);
    app.host().broadcast("settings:changed", result);
    (void)refresh_tray_menu(app);
    return result;
}

Json app_get_state(App& app) {
    Json state = Json::object();
    state["version"] = app.host().version();
    state["settings"] = settings_get(app);
    state["platform"] = "windows";
    return state;
}

bool SettingsCommands::dispatch(std::string_view name, const nlohmann::json& args,
                                const Responder& respond) {
    if (name == "settings_get") {
        respond(settings_get(app_));
    } else if (name == "app_get_state") {
        respond(app_get_state(app_));
    } else if (name == "settings_set") {
        CommandArgs decoded(name, args);
        Result<const nlohmann::json*> partial = decoded.required("partial");
        if (!partial) {
            respond(Error{partial.error()});
        } else {
            respond(settings_set(app_, *partial.value()));
        }
    } else {
        return false;
    }
    return true;
}

bool QuitCommands::dispatch(std::string_view name, const nlohmann::json& args,
                            const Responder& respond) {
    if (name != "quit_after_work") return false;
    Result<bool> quit = CommandArgs(name, args).required_bool("quit");
    if (!quit) {
        respond(Error{quit.error()});
        return true;
    }
    // Answered first, so that the page's reply does not depend on what quitting does.
    respond(Json(nullptr));
    quit_after_work(app_, quit.value());
    return true;
}

}  // namespace tw::sillwork
