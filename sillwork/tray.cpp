/*
 * Builds the tray menu from the settings and the application's configuration, and turns menu
 * choices and clicks on the icon into actions. Each item carries a string id that comes back to
 * the menu handler and picks the action there. A toggled setting is flipped and saved under the
 * settings lock, then applied, broadcast and shown in a menu built afresh. The settings and the
 * extra items have a mutex each, and this code holds neither while it changes windows or hands a
 * menu to the icon.
 */
#include "sillwork/tray.h"

#include <string_view>

#include "sillwork/updater.h"
#include "sillwork/window.h"

namespace tw::sillwork {

namespace {

using platform::MenuItem;

// Keeps the application's own ids apart from the built-in ones: an extra item "quit" becomes
// "extra:quit" and does not end the program.
constexpr std::string_view kExtraPrefix = "extra:";

MenuItem item(std::string id, std::string text, bool enabled = true) {
    return {MenuItem::Kind::Item, std::move(id), std::move(text), enabled, false};
}
MenuItem check_item(std::string id, std::string text, bool checked) {
    return {MenuItem::Kind::Check, std::move(id), std::move(text), true, checked};
}
MenuItem separator() {
    return {MenuItem::Kind::Separator, "", "", true, false};
}

// Inverts one flag of the settings and saves them, under the lock; answers the new value.
bool toggle(App& app, SillworkState& state, bool PersistedSettings::*flag) {
    // Flip, save and answer happen under one lock, so two toggles cannot work from the same old
    // value. A failed save is ignored: the new value still holds in memory.
    std::lock_guard lock(state.settings_mutex);
    state.settings.*flag = !(state.settings.*flag);
    (void)save_settings(app.services().files, state.settings_path, state.settings);
    return state.settings.*flag;
}

// Sends the settings as they stand now, so a change made by another thread since the toggle is
// included. The caller must have released the settings lock, which is taken again here.
void announce_settings(App& app, SillworkState& state) {
    // The broadcast never takes the lock, so holding it keeps the payload and the file in step.
    std::lock_guard lock(state.settings_mutex);
    app.host().broadcast("settings:changed", settings_json(state.settings));
}

}  // namespace

Result<platform::Menu> build_tray_menu(App& app) {
    SillworkState* state = app.state();
    if (state == nullptr) return Error{"the tray library is not initialised"};
    // Both ticks come from this one copy, so they show the same moment.
    const PersistedSettings settings = read_settings(app);
    const std::string& name = state->display_name;

    platform::Menu menu;
    menu.push_back(item("show", "Show " + name));
    if (state->offer_hide_item) menu.push_back(item("hide", "Hide " + name));
    menu.push_back(separator());
    if (state->offer_always_on_top_item) {
        menu.push_back(check_item("always-on-top", "Always on Top", settings.always_on_top));
    }
    // Ticking it also makes the application start with Windows (sync_autostart): the label says
    // so.
    menu.push_back(check_item("start-minimised", kStartMinimisedLabel, settings.start_minimised));
    {
        // The lock spans the empty test and the loop, so the separator is added only when items
        // follow it.
        std::lock_guard lock(state->extra_items_mutex);
        if (!state->extra_tray_items.empty()) menu.push_back(separator());
        for (const auto& [id, label] : state->extra_tray_items) {
            menu.push_back(item(std::string(kExtraPrefix) + id, label));
        }
    }
    menu.push_back(separator());
    menu.push_back(item("check-updates", "Check for Updates"));
    // Disabled, and its id has no branch in handle_menu_event: it only informs.
    menu.push_back(item("version", "Version " + app.host().version(), false));
    menu.push_back(item("quit", "Quit"));
    return menu;
}

std::optional<Error> create_tray(App& app, const std::optional<std::string>& tooltip) {
    SillworkState* state = app.state();
    if (state == nullptr) return Error{"the tray library is not initialised"};
    // The menu and the image are obtained before anything is created, so a failure in either
    // leaves no icon and no update thread behind.
    Result<platform::Menu> menu = build_tray_menu(app);
    if (!menu) return Error{menu.error()};
    std::optional<platform::IconImage> icon = app.host().default_icon();
    if (!icon) return Error{"the application has no default window icon"};

    platform::TrayIconSpec spec;
    spec.id = kTrayId;
    spec.image = std::move(*icon);
    spec.tooltip = tooltip.value_or(state->display_name);
    spec.menu = std::move(menu).value();
    // Both handlers hold a reference to the application, which must therefore outlive the icon.
    spec.on_menu = [&app](const std::string& id) { handle_menu_event(app, id); };
    spec.on_event = [&app](const platform::TrayEvent& event) {
        handle_tray_icon_event(app, event);
    };
    Result<std::shared_ptr<platform::TrayIcon>> created = app.host().tray().create(std::move(spec));
    if (!created) return Error{created.error()};

    // Reached only once the icon exists; every failure above returns without starting the thread.
    start_update_thread(app);
    return std::nullopt;
}

std::optional<Error> refresh_tray_menu(App& app) {
    Result<platform::Menu> menu = build_tray_menu(app);
    if (!menu) return Error{menu.error()};
    std::shared_ptr<platform::TrayIcon> icon = app.host().tray().find(kTrayId);
    if (!icon) return std::nullopt;
    // The task may run after this function has returned, so it shares ownership of both the icon
    // and the menu.
    auto shared = std::make_shared<platform::Menu>(std::move(menu).value());
    const auto replace = [icon, shared] { (void)icon->set_menu(*shared); };
    // When the task cannot be posted, the menu is replaced on the calling thread instead.
    if (!app.host().post_to_main(replace)) replace();
    return std::nullopt;
}

void handle_menu_event(App& app, const std::string& id) {
    SillworkState* state = app.state();
    if (id == "show") {
        show_main_window(app);
    } else if (id == "hide") {
        hide_main_window(app);
    } else if (id == "quit") {
        quit_app(app);
    } else if (id == "start-minimised" && state != nullptr) {
        // The toggle comes first so that the steps after it work with the new value. The menu is
        // rebuilt last, to bring the tick in line.
        const bool minimised = toggle(app, *state, &PersistedSettings::start_minimised);
        sync_autostart(app);
        // Unticking also brings the window up; ticking leaves it as it is.
        if (!minimised) show_main_window(app);
        announce_settings(app, *state);
        (void)refresh_tray_menu(app);
    } else if (id == "always-on-top" && state != nullptr) {
        const bool on_top = toggle(app, *state, &PersistedSettings::always_on_top);
        apply_always_on_top(app, on_top);
        announce_settings(app, *state);
        (void)refresh_tray_menu(app);
    } else if (id == "check-updates") {
        // The check runs as a task so that the menu handler is not held up. The broadcast below
        // does not wait for its outcome.
        app.tasks().spawn([&app] { check_for_updates(app, true); });
        app.host().broadcast("tray:check-updates", nullptr);
    } else if (id.starts_with(kExtraPrefix)) {
        // Strips every leading prefix, not just the one the menu added: an item configured as
        // "extra:report" has the menu id "extra:extra:report" and is announced as "report".
        std::string_view rest = id;
        while (rest.starts_with(kExtraPrefix)) rest.remove_prefix(kExtraPrefix.size());
        app.host().broadcast("tray:action", Json(std::string(rest)));
    }
}

void handle_tray_icon_event(App& app, const platform::TrayEvent& event) {
    using Kind = platform::TrayEvent::Kind;
    if (event.button != platform::MouseButton::Left) return;
    // A click counts on release only, so its press and release do not show the window twice.
    if ((event.kind == Kind::Click && event.state == platform::ButtonState::Up) ||
        event.kind == Kind::DoubleClick) {
        show_main_window(app);
    }
}

}  // namespace tw::sillwork
