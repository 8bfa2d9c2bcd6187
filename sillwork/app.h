// The tray library's configuration, its shared state and the handle through which every
// operation reaches the host and the system.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/task_runner.h"
#include "platform/app_files.h"
#include "platform/autostart.h"
#include "platform/message_box.h"
#include "platform/native_window.h"
#include "sillwork/host.h"
#include "sillwork/install_gate.h"
#include "sillwork/settings.h"

namespace tw::sillwork {

class UpdateService;

struct SillworkConfig {
    std::string display_name = "App";
    std::string settings_file_name = "settings.json";
    std::string main_window_label = "main";
    // (item id, label) pairs, in menu order.
    std::vector<std::pair<std::string, std::string>> extra_tray_items;
    DefaultSettings default_settings;
    bool offer_hide_item = true;
    bool offer_always_on_top_item = true;
    bool auto_show_main_window = true;
    // The first time the main window is hidden to the tray, a notice from the icon says that the
    // application still runs (once per user: the settings remember it).
    bool notice_first_hide = true;
    // True while the application is doing work that an update restart must not cut short; an
    // update waits until it turns false before it installs. Empty: never busy.
    std::function<bool()> busy;
    // What Quit asks while `busy` answers true, above the buttons "Quit after it ends" and
    // "Cancel".
    std::string busy_quit_question = "Work is running.";
    // The quit steps' hooks. `cancel_work` runs first, on the thread that quits: it stops work
    // nobody waits for any more (a probe, a download). `quit_begins` runs next, on the main
    // thread, before any window is destroyed or anything is waited for: the application gives
    // up its single-instance name there, so that a launch during the rest of the quit starts a
    // working copy.
    std::function<void()> cancel_work;
    std::function<void()> quit_begins;
    // What the application's long work is called in the update's lines while an update waits
    // for it to end ("waiting for the running {work} to end before installing"). The work
    // itself asks App::install_gate() before it starts.
    std::string work_name = "work";
    // How often a waiting update says that it still waits.
    std::chrono::milliseconds wait_report_interval{std::chrono::seconds(30)};
};

// Exactly one, made by init_sillwork and alive as long as the App.
struct SillworkState {
    std::string display_name;
    std::string settings_path;
    std::string main_window_label;

    // Every read and change of the settings, and the write that follows a change, hold this.
    // Never held across a window operation or a menu rebuild, and never together with
    // extra_items_mutex.
    mutable std::mutex settings_mutex;
    PersistedSettings settings;

    mutable std::mutex extra_items_mutex;
    std::vector<std::pair<std::string, std::string>> extra_tray_items;

    bool offer_hide_item = true;
    bool offer_always_on_top_item = true;
    bool auto_show_main_window = true;
    bool notice_first_hide = true;
    std::function<bool()> busy;
    std::string busy_quit_question;
    std::function<void()> cancel_work;
    std::function<void()> quit_begins;
    std::string work_name;
    std::chrono::milliseconds wait_report_interval{std::chrono::seconds(30)};
};

// `value` is set while the application quits or installs an update; `quitting` by a real Quit
// alone. Only a real Quit lets the main window's close request destroy it: a close during an
// update's download hides the window as at any other time.
struct QuitFlag {
    std::atomic<bool> value{false};
    std::atomic<bool> quitting{false};
    // The user chose to quit once the running work ends.
    std::atomic<bool> after_work{false};
    // A native box is asking the quit question (the page could not).
    std::atomic<bool> asking{false};
    // The page was asked and has not answered yet: a main page that loads meanwhile is asked.
    std::atomic<bool> question_open{false};
};

// The update check that is running, if any. A user's check that starts meanwhile joins it
// instead of running a second one, and gets its outcome.
struct RunningCheck {
    std::mutex mutex;
    bool running = false;
    // A user asked for this check (from the start or by joining it): it answers with a box.
    bool user_waiting = false;
    // The newer release it found and is installing.
    std::optional<std::string> found;
};

// The system pieces the library uses; the real ones in the program, doubles in tests.
struct Services {
    platform::AppFiles& files;
    platform::Autostart& autostart;
    platform::NativeWindows& native;
    platform::MessageBoxes& boxes;
    UpdateService& updates;
    // Where the "[updater] " lines go.
    std::ostream& log;
};

// The application handle every operation takes.
class App {
  public:
    App(Host& host, Services services);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Host& host() { return host_; }
    Services& services() { return services_; }

    // Null before init_sillwork.
    SillworkState* state() { return state_.get(); }
    QuitFlag& quit_flag() { return quit_; }

    // Main window focused; main window shown at least once.
    std::atomic<bool> main_focused{false};
    std::atomic<bool> main_shown_once{false};

    // Interactive update checks run here, without anyone waiting for them.
    TaskRunner& tasks() { return tasks_; }
    // Serialises update installations: two overlapping checks never install at once.
    std::mutex& install_mutex() { return install_mutex_; }
    RunningCheck& running_check() { return running_check_; }
    // Work (an uninstall batch) and an update's installation exclude each other here; the
    // application hands it to whatever starts its long work.
    InstallGate& install_gate() { return install_gate_; }

    // The periodic check's thread. Waits on the stop signal between checks, so that destroying
    // the App ends it.
    void start_periodic(std::function<void()> check, std::chrono::seconds interval);

    // Used by init_sillwork only.
    void set_state(std::unique_ptr<SillworkState> state) { state_ = std::move(state); }

  private:
    Host& host_;
    Services services_;
    std::unique_ptr<SillworkState> state_;
    QuitFlag quit_;
    std::mutex install_mutex_;
    RunningCheck running_check_;
    InstallGate install_gate_;

    std::mutex periodic_mutex_;
    std::condition_variable periodic_wake_;
    bool stopping_ = false;
    std::thread periodic_;
    TaskRunner tasks_;
};

// Finds the settings folder, loads the settings (writing the defaults on a first start) and
// makes the shared state. Fails only when the settings cannot be loaded.
std::optional<Error> init_sillwork(App& app, const SillworkConfig& config);

// The settings folder: roaming application data joined with the application identifier, else
// the current directory, else ".".
std::string settings_folder(platform::AppFiles& files, const std::string& identifier);

// A copy of the settings, read under the lock; the defaults when there is no state.
PersistedSettings read_settings(App& app);

// The main window's label: the state's, or "main" without one.
std::string main_window_label(App& app);

}  // namespace tw::sillwork
