/*
 * Sets up the state an App shares with the tray operations and runs its periodic check.
 * init_sillwork loads the settings and gives the App a filled state; before that, read_settings
 * answers the defaults and main_window_label answers "main". The periodic thread and the
 * destructor share stopping_ under periodic_mutex_, which is how destruction ends the wait between
 * two checks.
 */
#include "sillwork/app.h"

namespace tw::sillwork {

App::App(Host& host, Services services) : host_(host), services_(services) {}

App::~App() {
    install_gate_.close();
    {
        // The flag changes under the mutex the waiting thread tests it with. Otherwise the change
        // could fall between that thread's test and its sleep, the wake-up would be lost, and join
        // could last a whole interval.
        std::lock_guard lock(periodic_mutex_);
        stopping_ = true;
    }
    periodic_wake_.notify_all();
    // A check already in progress is not interrupted: join lasts until it returns.
    if (periodic_.joinable()) periodic_.join();
    tasks_.wait_all();
}

void App::start_periodic(std::function<void()> check, std::chrono::seconds interval) {
    if (periodic_.joinable()) return;
    try {
        // The first check runs at once, and the interval counts from the end of each check: with
        // 60 seconds and a check that takes 5, checks start 65 seconds apart.
        periodic_ = std::thread([this, check = std::move(check), interval] {
            for (;;) {
                check();
                std::unique_lock lock(periodic_mutex_);
                if (periodic_wake_.wait_for(lock, interval, [this] { return stopping_; })) return;
            }
        });
    } catch (...) {
        // No thread: only checks started from the menu happen.
    }
}

std::string settings_folder(platform::AppFiles& files, const std::string& identifier) {
    if (std::optional<std::string> roaming = files.roaming_app_data()) {
        return platform::join_path(*roaming, identifier);
    }
    if (std::optional<std::string> current = files.current_directory()) return *current;
    return ".";
}

std::optional<Error> init_sillwork(App& app, const SillworkConfig& config) {
    platform::AppFiles& files = app.services().files;
    const std::string folder = settings_folder(files, app.host().identifier());
    // A folder that cannot be made shows up as a failure to write the settings, if it matters.
    (void)files.create_folders(folder);
    const std::string path = platform::join_path(folder, config.settings_file_name);

    Result<PersistedSettings> loaded = load_settings(files, path, config.default_settings);
    if (!loaded) return Error{loaded.error()};

    auto state = std::make_unique<SillworkState>();
    state->display_name = config.display_name;
    state->settings_path = path;
    state->main_window_label = config.main_window_label;
    state->settings = std::move(loaded).value();
    state->extra_tray_items = config.extra_tray_items;
    state->offer_hide_item = config.offer_hide_item;
    state->offer_always_on_top_item = config.offer_always_on_top_item;
    state->auto_show_main_window = config.auto_show_main_window;
    state->notice_first_hide = config.notice_first_hide;
    state->busy = config.busy;
    state->busy_quit_question = config.busy_quit_question;
    state->cancel_work = config.cancel_work;
    state->quit_begins = config.quit_begins;
    state->work_name = config.work_name;
    state->wait_report_interval = config.wait_report_interval;
    // Handed over only when every field is filled, so a failed load returns with the App's state
    // and quit flags untouched.
    app.set_state(std::move(state));
    app.quit_flag().value = false;
    app.quit_flag().quitting = false;
    app.quit_flag().after_work = false;
    return std::nullopt;
}

PersistedSettings read_settings(App& app) {
    SillworkState* state = app.state();
    if (state == nullptr) return {};
    std::lock_guard lock(state->settings_mutex);
    return state->settings;
}

std::string main_window_label(App& app) {
    SillworkState* state = app.state();
    return state == nullptr ? "main" : state->main_window_label;
}

}  // namespace tw::sillwork
