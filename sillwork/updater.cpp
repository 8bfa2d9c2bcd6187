#include "sillwork/updater.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/http.h"

namespace tw::sillwork {

namespace {

constexpr const char* kEmDash = " \u2014 ";
constexpr const char* kUnreachableText =
    "Could not reach the update server. Check your connection.";

// The words the user sees for an error: a server that could not be reached at all is said
// plainly (the log keeps the technical detail); any other error as it is.
std::string plain_error(const std::string& error) {
    return platform::is_unreachable_error(error) ? kUnreachableText : error;
}

std::string display_name(App& app) {
    SillworkState* state = app.state();
    return state != nullptr ? state->display_name : app.host().product_name();
}

void line(App& app, const std::string& text) {
    std::ostream& log = app.services().log;
    log << "[updater] " << text << '\n';
    log.flush();
}

// Marks the installation as under way once no work runs, so that from the download until this
// process ends no work can start. While work runs it waits for it, saying so at once and then
// every report interval, on the log and to the page. False when the application ends first.
bool begin_install(App& app, const std::string& newer) {
    InstallGate& gate = app.install_gate();
    if (gate.try_begin_install()) return true;
    SillworkState* state = app.state();
    const std::string work =
        state != nullptr && !state->work_name.empty() ? state->work_name : "work";
    const std::chrono::milliseconds interval =
        state != nullptr ? state->wait_report_interval : std::chrono::seconds(30);
    for (;;) {
        if (gate.closed() || app.quit_flag().quitting) return false;
        line(app, "waiting for the running " + work + " to end before installing");
        emit_updater_status(app, "waiting", newer);
        if (gate.begin_install_within(interval)) return true;
    }
}

}  // namespace

void start_update_thread(App& app) {
    if (const std::optional<std::string> off = app.services().updates.off()) {
        line(app, *off);
        return;
    }
    app.start_periodic([&app] { check_for_updates(app, false); }, kUpdateInterval);
}

void emit_updater_status(App& app, const std::string& status,
                         const std::optional<std::string>& detail) {
    Json payload = Json::object();
    payload["status"] = status;
    payload["detail"] = detail ? Json(*detail) : Json(nullptr);
    app.host().broadcast("updater:status", payload);
}

void show_message_dialog(App& app, const std::string& title, const std::string& text) {
    platform::MessageBoxes& boxes = app.services().boxes;
    (void)app.host().post_to_main([&boxes, title, text] { boxes.show_information(title, text); });
}

void check_for_updates(App& app, bool interactive) {
    const std::string name = display_name(app);
    const std::string current = app.host().version();
    const std::string available_title = name + kEmDash + "Update Available";
    const auto available_text = [&current](const std::string& newer) {
        return "Version " + newer + " is available (you have " + current +
               ").\n\nDownloading and installing\u2026";
    };

    // One check at a time. A user's check that comes while another runs joins it: that check
    // answers with its boxes, and its statuses stand for both.
    RunningCheck& running = app.running_check();
    {
        std::unique_lock lock(running.mutex);
        if (running.running) {
            if (!interactive) return;
            const bool first_to_join = !running.user_waiting;
            running.user_waiting = true;
            const std::optional<std::string> found = running.found;
            lock.unlock();
            line(app, "a check is already running; its outcome answers this one");
            // Past the point where it tells the user: it is installing what it found.
            if (found) {
                show_message_dialog(app, available_title, available_text(*found));
            } else if (first_to_join) {
                emit_updater_status(app, "checking", std::nullopt);
            }
            return;
        }
        running.running = true;
        running.user_waiting = interactive;
        running.found.reset();
    }
    // Ends this check's turn and says whether a user waits for its answer. Read together with
    // the end, so that a user who joins either is answered here or starts a check of their own.
    bool ended = false;
    const auto end = [&] {
        std::lock_guard lock(running.mutex);
        ended = true;
        running.running = false;
        running.found.reset();
        return running.user_waiting;
    };
    struct EndOnExit {
        const std::function<void()> end;
        ~EndOnExit() { end(); }
    } end_on_exit{[&] {
        if (!ended) (void)end();
    }};

    const auto cannot_check = [&](const std::string& error) {
        const std::string said = plain_error(error);
        if (end()) {
            show_message_dialog(app, name + kEmDash + "Check for Updates",
                                "Could not check for updates.\n\n" + said);
        }
        emit_updater_status(app, "error", said);
    };

    Result<std::unique_ptr<UpdateChecker>> obtained = app.services().updates.checker();
    if (!obtained) {
        line(app, "unavailable: " + obtained.error());
        cannot_check(obtained.error());
        return;
    }
    UpdateChecker& checker = *obtained.value();

    if (interactive) emit_updater_status(app, "checking", std::nullopt);

    Result<std::optional<std::string>> checked = checker.check();
    if (!checked) {
        line(app, "check failed: " + checked.error());
        cannot_check(checked.error());
        return;
    }
    if (!checked.value()) {
        if (end()) {
            show_message_dialog(app, name + kEmDash + "Up to Date",
                                "You're running the latest version (" + current + ").");
        }
        emit_updater_status(app, "uptodate", current);
        return;
    }

    const std::string newer = *checked.value();
    line(app, "found " + current + " -> " + newer + ", downloading\u2026");
    bool user_waiting = false;
    {
        std::lock_guard lock(running.mutex);
        running.found = newer;
        user_waiting = running.user_waiting;
    }
    if (user_waiting) {
        show_message_dialog(app, available_title, available_text(newer));
    } else {
        emit_updater_status(app, "available", newer);
    }

    // One installation at a time: a check that overlaps a running installation leaves it be.
    std::unique_lock installing(app.install_mutex(), std::try_to_lock);
    if (!installing.owns_lock()) {
        line(app, "another check is already installing an update");
        return;
    }
    if (app.quit_flag().quitting || !begin_install(app, newer)) {
        line(app, "the program is ending; the update is left for its next start");
        return;
    }
    emit_updater_status(app, "installing", newer);

    app.quit_flag().value = true;
    if (std::optional<Error> failed = checker.download_and_install()) {
        app.quit_flag().value = false;
        app.install_gate().end_install();
        line(app, "install failed: " + failed->message);
        const std::string said = plain_error(failed->message);
        if (end()) {
            show_message_dialog(app, name + kEmDash + "Update Failed",
                                "Could not install the update.\n\n" + said);
        }
        emit_updater_status(app, "error", said);
        return;
    }
    line(app, "the installer has taken over; quitting so that it can replace the program");
    checker.restart();
}

}  // namespace tw::sillwork
