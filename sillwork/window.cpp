#include "sillwork/window.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "sillwork/updater.h"

namespace tw::sillwork {

namespace {

// Runs `work` on the main thread, or here when nothing can be posted.
void on_main_thread(App& app, std::function<void()> work) {
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    if (!app.host().post_to_main([shared] { (*shared)(); })) (*shared)();
}

// The native part of apply_opacity. False when the window has no handle or the system refused.
bool apply_native_opacity(App& app, Window& window, double opacity) {
    const std::optional<platform::NativeHandle> handle = window.native_handle();
    if (!handle || *handle == 0) return false;
    return app.services().native.set_alpha(*handle, opacity_alpha(opacity));
}

double limit_unit(double x) {
    if (std::isnan(x)) return 1.0;
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

}  // namespace

std::shared_ptr<Window> find_main_window(App& app) {
    if (std::shared_ptr<Window> main = app.host().window(main_window_label(app))) return main;
    std::vector<std::shared_ptr<Window>> all = app.host().windows();
    return all.empty() ? nullptr : all.front();
}

void apply_always_on_top(App& app, bool on) {
    if (std::shared_ptr<Window> window = find_main_window(app)) (void)window->set_always_on_top(on);
}

std::uint8_t opacity_alpha(double opacity) {
    const double alpha = std::round(limit_unit(opacity) * 255.0);
    return static_cast<std::uint8_t>(alpha < 0.0 ? 0.0 : (alpha > 255.0 ? 255.0 : alpha));
}

std::string opacity_css_text(double opacity) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, opacity, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

void apply_opacity(App& app, double opacity) {
    const double x = limit_unit(opacity);
    std::shared_ptr<Window> window = find_main_window(app);
    if (!window) return;
    // The host keeps it for the window, and applies it again whenever the window is made anew.
    const bool carried = window->set_opacity(x);
    if (apply_native_opacity(app, *window, x)) {
        // The page may have been made translucent earlier; the window does it now.
        (void)window->run_script("document.documentElement.style.opacity = '';");
    } else if (!carried) {
        (void)window->run_script("document.documentElement.style.opacity = '" +
                                 opacity_css_text(x) + "';");
    }
}

void sync_autostart(App& app) {
    const bool wanted = read_settings(app).start_minimised;
    platform::Autostart& autostart = app.services().autostart;
    (void)(wanted ? autostart.enable() : autostart.disable());
}

void show_main_window(App& app) {
    on_main_thread(app, [&app] {
        std::shared_ptr<Window> window = find_main_window(app);
        // Destroyed for whatever reason (a close that went ahead, the view that drew it gone):
        // the main window is made again; the application never runs without one. Not while
        // it quits: the window it destroyed stays destroyed.
        if (!window && !app.quit_flag().quitting) {
            window = app.host().recreate_window(main_window_label(app));
        }
        for (int look = 1; !window && look < 6; ++look) {
            // The window may still be on its way (a show right at start-up).
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            window = find_main_window(app);
        }
        if (!window) return;

        const bool on_top = read_settings(app).always_on_top;
        (void)window->unminimise();
        (void)window->show();
        if (const auto handle = window->native_handle(); handle && *handle != 0) {
            app.services().native.restore_and_raise(*handle);
        }
        // A brief always-on-top lifts the window over others even when the system would
        // refuse it the foreground; it is taken back unless the setting asks for it.
        if (!on_top) (void)window->set_always_on_top(true);
        (void)window->set_focus();
        if (!on_top) {
            (void)window->set_always_on_top(false);
            (void)window->set_always_on_top(false);
        }
        (void)apply_native_opacity(app, *window, limit_unit(read_settings(app).opacity));
        app.main_focused = true;
        app.main_shown_once = true;
    });
}

namespace {

// True the first time only: the key is set and saved under the settings lock.
bool first_tray_notice(App& app) {
    SillworkState* state = app.state();
    if (state == nullptr || !state->notice_first_hide) return false;
    std::lock_guard lock(state->settings_mutex);
    const auto given = state->settings.extra.find(kTrayNoticeShownKey);
    if (given != state->settings.extra.end() && given->second == Json(true)) return false;
    state->settings.extra[kTrayNoticeShownKey] = true;
    // Unsaved, it is given again at the next start: better than never.
    (void)save_settings(app.services().files, state->settings_path, state->settings);
    return true;
}

}  // namespace

void hide_main_window(App& app) {
    on_main_thread(app, [&app] {
        std::shared_ptr<Window> window = find_main_window(app);
        if (!window) return;
        const bool was_shown = window->is_visible();
        if (const auto handle = window->native_handle(); handle && *handle != 0) {
            app.services().native.hide(*handle);
        }
        (void)window->hide();
        app.main_focused = false;
        // The window vanished but the program did not end: the first time, say where it went.
        if (was_shown && !app.quit_flag().value && first_tray_notice(app)) {
            const std::string name = app.state()->display_name;
            notify_from_tray(app, name + " is still running",
                             name +
                                 " keeps running in the notification area. Click its icon to "
                                 "open the window again; choose Quit in its menu to end it.");
        }
    });
}

void notify_from_tray(App& app, std::string title, std::string text) {
    on_main_thread(app, [&app, title = std::move(title), text = std::move(text)] {
        if (auto icon = app.host().tray().find(kTrayId)) (void)icon->notify(title, text);
    });
}

bool main_window_shown(App& app) {
    std::shared_ptr<Window> window = find_main_window(app);
    return window && window->is_visible() && !window->is_minimised();
}

CloseVerdict handle_window_event(App& app, std::string_view label, const WindowEvent& event) {
    const bool is_main = label == main_window_label(app);
    switch (event.kind) {
        case WindowEvent::Kind::CloseRequested:
            if (app.quit_flag().quitting) return CloseVerdict::Allow;
            if (!is_main) return CloseVerdict::Allow;
            hide_main_window(app);
            return CloseVerdict::Refuse;
        case WindowEvent::Kind::Focused:
        case WindowEvent::Kind::Unfocused:
            if (is_main) app.main_focused = event.kind == WindowEvent::Kind::Focused;
            return CloseVerdict::Allow;
        case WindowEvent::Kind::Other:
            break;
    }
    return CloseVerdict::Allow;
}

void begin_quit(App& app) {
    if (app.quit_flag().quitting.exchange(true)) return;
    app.quit_flag().value = true;
    SillworkState* state = app.state();
    // Nothing waits for this work any more: it ends now rather than hold the quit up.
    if (state != nullptr && state->cancel_work) state->cancel_work();
    app.services().updates.cancel();
    // An update waiting for work to end gives up, and none begins any more.
    app.install_gate().close();
    on_main_thread(app, [&app] {
        SillworkState* hooks = app.state();
        if (hooks != nullptr && hooks->quit_begins) hooks->quit_begins();
        if (std::shared_ptr<Window> window = find_main_window(app)) (void)window->destroy();
        if (auto icon = app.host().tray().find(kTrayId)) (void)icon->set_visible(false);
        app.host().exit(0);
    });
}

namespace {

bool work_running(App& app) {
    SillworkState* state = app.state();
    return state != nullptr && state->busy && state->busy();
}

std::string busy_question(App& app) {
    SillworkState* state = app.state();
    return state != nullptr ? state->busy_quit_question : std::string("Work is running.");
}

void ask_page(App& app) {
    Json payload = Json::object();
    payload["message"] = busy_question(app);
    app.host().broadcast("app:quit-asked", payload);
}

}  // namespace

void quit_app(App& app) {
    if (app.quit_flag().quitting) return;
    if (!work_running(app)) return begin_quit(app);

    const std::string question = busy_question(app);
    if (app.host().page_can_ask()) {
        // A main window made again asks once its page has loaded (main_page_loaded).
        show_main_window(app);
        app.quit_flag().question_open = true;
        ask_page(app);
        return;
    }
    // No page to ask: a box, from a thread of its own so that the main thread runs on. One at
    // a time.
    if (app.quit_flag().asking.exchange(true)) return;
    const std::string title = app.host().product_name();
    try {
        std::thread([&app, title, question] {
            const bool quit =
                app.services().boxes.ask(title, question, kQuitAfterWorkLabel, kQuitCancelLabel);
            quit_after_work(app, quit);
            app.quit_flag().asking = false;
        }).detach();
    } catch (...) {
        // No thread: nothing is asked and the program keeps running, as after Cancel.
        app.quit_flag().asking = false;
    }
}

void quit_after_work(App& app, bool quit) {
    if (app.quit_flag().quitting) return;
    app.quit_flag().question_open = false;
    app.quit_flag().after_work = quit;
    Json payload = Json::object();
    payload["pending"] = quit;
    app.host().broadcast("app:quit-pending", payload);
    // Work that ended before the flag was set finds no pending quit: it is seen here instead.
    if (quit && !work_running(app)) begin_quit(app);
}

void main_page_loaded(App& app) {
    if (app.quit_flag().question_open && !app.quit_flag().quitting) ask_page(app);
}

void work_ended(App& app) {
    if (app.quit_flag().after_work && !work_running(app)) begin_quit(app);
}

}  // namespace tw::sillwork
