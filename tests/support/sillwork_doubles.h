// Doubles of everything the tray library touches: a host with windows and a tray, in-memory
// settings files, a logon entry, native window calls, message boxes and an update service.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/app_files.h"
#include "platform/autostart.h"
#include "platform/message_box.h"
#include "platform/native_window.h"
#include "platform/tray.h"
#include "sillwork/app.h"
#include "sillwork/host.h"
#include "sillwork/tray.h"
#include "sillwork/updater.h"

namespace tw::testing {

// In-memory doubles of the platform and sillwork interfaces, which keep their state in plain
// members so that a test can set an outcome beforehand and read afterwards what was asked for.
// SillworkRig owns one of each and builds an App over them. FakeHost is the centre: work posted to
// the main thread waits in a queue until the test runs it, and broadcast events pile up in a JSON
// array. One mutex covers that queue and that array, because both may be filled from other
// threads. Failures are switched on through members such as fail_with, writes_fail or unavailable.
class FakeWindow final : public sillwork::Window {
  public:
    FakeWindow(std::string label, platform::NativeHandle handle) : label_(label), handle_(handle) {}

    std::vector<std::string> calls;  // "show", "on-top:1", "script:..."
    bool visible = false, minimised = false, focused = false, on_top = false, destroyed = false;
    // False makes native_handle() answer empty while the window itself still exists and takes
    // calls.
    bool has_handle = true;

    std::string label() const override { return label_; }
    bool show() override { return record("show", visible = true); }
    // The assignment inside the argument stores false, and the negation turns it into the true
    // that reports success. The state has therefore changed before record() logs the call.
    bool hide() override { return record("hide", !(visible = false)); }
    bool unminimise() override { return record("unminimise", !(minimised = false)); }
    bool set_focus() override { return record("focus", focused = true); }
    bool set_always_on_top(bool on) override {
        on_top = on;
        return record(on ? "on-top:1" : "on-top:0", true);
    }
    // Succeeds without a line in calls, so tests that compare calls need not allow for it.
    bool set_decorations(bool) override { return true; }
    // Only marks the window. The object stays in FakeHost::window_list, where window() and
    // windows() skip it and recreate_window() can clear the mark.
    bool destroy() override { return record("destroy", destroyed = true); }
    bool is_visible() const override { return visible; }
    bool is_minimised() const override { return minimised; }
    bool is_focused() const override { return focused; }
    std::optional<platform::NativeHandle> native_handle() const override {
        if (!has_handle) return std::nullopt;
        return handle_;
    }
    bool run_script(std::string_view script) override {
        return record("script:" + std::string(script), true);
    }

  private:
    // Logs the call and hands back the result, so that each operation above can set its state, log
    // and answer in one expression.
    bool record(const std::string& call, bool result) {
        calls.push_back(call);
        return result;
    }
    std::string label_;
    platform::NativeHandle handle_;
};

class FakeTrayIcon final : public platform::TrayIcon {
  public:
    platform::Menu menu;
    bool visible = true;
    // Counts set_menu() only. FakeTray::create() assigns the first menu directly, so a new icon
    // starts at 0.
    int menu_updates = 0;
    std::optional<Error> set_menu(const platform::Menu& m) override {
        menu = m;
        ++menu_updates;
        return std::nullopt;
    }
    std::optional<Error> set_visible(bool v) override {
        visible = v;
        return std::nullopt;
    }
    // (title, text) of every notice, in order.
    std::vector<std::pair<std::string, std::string>> notices;
    std::optional<Error> notify(const std::string& title, const std::string& text) override {
        notices.emplace_back(title, text);
        return std::nullopt;
    }
};

class FakeTray final : public platform::TrayFacility {
  public:
    // While set, create() returns this error before it touches spec or icon, so an earlier icon
    // can still be found.
    std::optional<std::string> fail_with;
    platform::TrayIconSpec spec;  // of the last creation
    std::shared_ptr<FakeTrayIcon> icon;

    Result<std::shared_ptr<platform::TrayIcon>> create(platform::TrayIconSpec s) override {
        if (fail_with) return Error{*fail_with};
        icon = std::make_shared<FakeTrayIcon>();
        // The menu is copied before the next line moves s away; the other way round it would be
        // read from a moved-from spec.
        icon->menu = s.menu;
        spec = std::move(s);
        return std::shared_ptr<platform::TrayIcon>(icon);
    }
    std::shared_ptr<platform::TrayIcon> find(std::string_view id) override {
        // Only the last created icon is known. The null check comes first because spec holds no
        // real id before the first creation.
        if (!icon || id != spec.id) return nullptr;
        return icon;
    }
};

class FakeHost final : public sillwork::Host {
  public:
    std::vector<std::shared_ptr<FakeWindow>> window_list;
    std::string version_text = "0.1.7";
    std::optional<platform::IconImage> icon = platform::IconImage{1, 1, {0, 0, 0, 255}};
    FakeTray tray_facility;
    // False: posting fails and callers must run the work themselves.
    bool posting_works = true;
    // exit() only stores the status here and returns, so the test goes on running; empty means
    // that no exit was asked for.
    std::optional<int> exit_status;
    // What page_can_ask answers.
    std::atomic<bool> page_ready{false};
    bool page_can_ask() override { return page_ready; }

    std::shared_ptr<FakeWindow> add_window(const std::string& label,
                                           platform::NativeHandle handle = 0x100) {
        // Windows added without a handle all share 0x100, and so share one entry in
        // FakeNativeWindows::alpha. Give distinct handles where a test must tell them apart.
        window_list.push_back(std::make_shared<FakeWindow>(label, handle));
        return window_list.back();
    }

    // As the real host: a destroyed window is not found, and recreate_window makes it again.
    std::shared_ptr<sillwork::Window> window(std::string_view label) override {
        for (auto& w : window_list) {
            if (w->label() == label && !w->destroyed) return w;
        }
        return nullptr;
    }
    std::vector<std::shared_ptr<sillwork::Window>> windows() override {
        std::vector<std::shared_ptr<sillwork::Window>> open;
        for (auto& w : window_list) {
            if (!w->destroyed) open.push_back(w);
        }
        return open;
    }
    int recreations = 0;
    std::shared_ptr<sillwork::Window> recreate_window(std::string_view label) override {
        for (auto& w : window_list) {
            // Takes the first entry with this label, destroyed or not. A live window comes back
            // untouched and is not counted; an unknown label gives null.
            if (w->label() != label) continue;
            if (w->destroyed) {
                ++recreations;
                // The same object is revived, hidden, with its calls and other flags kept.
                // Pointers the test already holds stay valid and see the change.
                w->destroyed = w->visible = false;
            }
            return w;
        }
        return nullptr;
    }
    void broadcast(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        line["event"] = event;
        line["payload"] = payload;
        events_.push_back(std::move(line));
    }
    bool post_to_main(std::function<void()> work) override {
        // Refused work is not queued, so run_posted() will never see it.
        if (!posting_works) return false;
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
        changed_.notify_all();
        return true;
    }
    std::string version() const override { return version_text; }
    std::string product_name() const override { return "Product"; }
    std::string identifier() const override { return "app.example"; }
    std::optional<platform::IconImage> default_icon() const override { return icon; }
    platform::TrayFacility& tray() override { return tray_facility; }
    void exit(int status) override { exit_status = status; }

    // Runs what was posted to the main thread, in order, on the calling thread.
    int run_posted() {
        int ran = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return ran;
                // Each item is moved out under the lock but run after it is released, since the
                // work may itself call post_to_main() or broadcast(), which take the same
                // non-recursive mutex. Work posted by running work is picked up in the same call:
                // one item that posts another gives a count of 2.
                work = std::move(posted_.front());
                posted_.pop_front();
            }
            work();
            ++ran;
        }
    }
    // Waits (bounded) until something is posted from another thread, then runs it all.
    int wait_and_run_posted() {
        {
            std::unique_lock lock(mutex_);
            // Work that is already queued ends the wait at once. After 10 seconds with nothing
            // posted the wait gives up, and run_posted() returns 0 instead of hanging the test.
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !posted_.empty(); });
        }
        // Outside the block above, because run_posted() locks the mutex again.
        return run_posted();
    }
    // Returns a copy, so that a caller can loop over it while other threads go on broadcasting.
    nlohmann::ordered_json events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear_events() {
        std::lock_guard lock(mutex_);
        events_ = nlohmann::ordered_json::array();
    }

  private:
    // Guards posted_ and events_, not the public members.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> posted_;
    nlohmann::ordered_json events_ = nlohmann::ordered_json::array();
};

// Files by exact path, with folders implied by create_folders.
class MemoryAppFiles final : public platform::AppFiles {
  public:
    std::optional<std::string> roaming = std::string("/roaming");
    std::optional<std::string> current = std::string("/cwd");
    // Keys are compared as plain text: "/a//b" and "/a/b" are two files.
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
    // A path listed here counts as existing, and its error wins even when files holds the same
    // path.
    std::map<std::string, std::string> unreadable;  // path -> the read error
    bool writes_fail = false;
    bool folders_fail = false;
    // Successful replacements only; a write refused by writes_fail neither counts nor changes the
    // old content.
    int writes = 0;

    std::optional<std::string> roaming_app_data() override { return roaming; }
    std::optional<std::string> current_directory() override { return current; }
    bool exists(std::string_view path) override {
        return files.count(std::string(path)) != 0 || unreadable.count(std::string(path)) != 0;
    }
    Result<std::string> read_text(std::string_view path, std::size_t max_bytes) override {
        if (auto it = unreadable.find(std::string(path)); it != unreadable.end()) {
            return Error{it->second};
        }
        auto it = files.find(std::string(path));
        if (it == files.end()) return Error{"not found"};
        // The limit is inclusive: with max_bytes 10, a file of 10 bytes is read and one of 11 is
        // an error.
        if (it->second.size() > max_bytes) return Error{platform::file_too_large_reason(max_bytes)};
        return it->second;
    }
    std::optional<Error> create_folders(std::string_view folder) override {
        if (folders_fail) return Error{"cannot create " + std::string(folder)};
        // Repeated calls add the folder again. Nothing checks this list on a write, so
        // replace_file() works without the folder.
        folders.emplace_back(folder);
        return std::nullopt;
    }
    std::optional<Error> replace_file(std::string_view path, std::string_view bytes) override {
        if (writes_fail) return Error{"disk full"};
        ++writes;
        files[std::string(path)] = std::string(bytes);
        return std::nullopt;
    }
};

class FakeAutostart final : public platform::Autostart {
  public:
    bool enabled = false;
    // Counts calls, not transitions: enabling twice gives 2.
    int changes = 0;
    std::optional<Error> enable() override {
        ++changes;
        enabled = true;
        return std::nullopt;
    }
    std::optional<Error> disable() override {
        ++changes;
        enabled = false;
        return std::nullopt;
    }
    bool is_enabled() override { return enabled; }
};

class FakeNativeWindows final : public platform::NativeWindows {
  public:
    // False makes set_alpha() fail; the attempt is still logged in calls, but alpha keeps its last
    // value.
    bool works = true;
    std::map<platform::NativeHandle, int> alpha;  // last alpha set
    std::vector<std::string> calls;
    bool set_alpha(platform::NativeHandle window, std::uint8_t a) override {
        calls.push_back("alpha:" + std::to_string(a));
        if (!works) return false;
        alpha[window] = a;
        return true;
    }
    void restore_and_raise(platform::NativeHandle) override { calls.push_back("raise"); }
    void hide(platform::NativeHandle) override { calls.push_back("hide"); }
};

class FakeMessageBoxes final : public platform::MessageBoxes {
  public:
    struct Box {
        std::string title, text;
    };
    std::vector<Box> boxes;
    void show_information(const std::string& title, const std::string& text) override {
        boxes.push_back({title, text});
    }
    // Questions: "title|text|accept|refuse", and the answer each gets.
    std::mutex questions_mutex;
    std::vector<std::string> questions;
    // False, the default, is the refusing answer.
    std::atomic<bool> answer{false};
    bool ask(const std::string& title, const std::string& text, const std::string& accept,
             const std::string& refuse) override {
        // ask() may run on another thread than the test's, so a test that reads questions
        // meanwhile should hold this mutex too.
        std::lock_guard lock(questions_mutex);
        questions.push_back(title + "|" + text + "|" + accept + "|" + refuse);
        return answer;
    }
};

// An update service that answers from a script.
class FakeUpdates final : public sillwork::UpdateService {
  public:
    std::optional<std::string> unavailable;
    // The default is a check that succeeds and names no version. A string is the version found,
    // and an Error is a failed check.
    Result<std::optional<std::string>> check_result = std::optional<std::string>();
    // Empty means that the install succeeded.
    std::optional<Error> install_result;
    std::function<void()> during_install;
    // Runs inside check(), before it answers (a check held open).
    std::function<void()> during_check;
    // Atomic, so that a test can poll them while an update runs on another thread.
    std::atomic<int> checks{0}, installs{0}, restarts{0}, cancels{0};
    void cancel() override { ++cancels; }

    Result<std::unique_ptr<sillwork::UpdateChecker>> checker() override {
        if (unavailable) return Error{*unavailable};
        // Each checker refers back to this object, so counts add up across checkers and this
        // object must outlive them.
        return std::unique_ptr<sillwork::UpdateChecker>(std::make_unique<Checker>(*this));
    }

  private:
    class Checker final : public sillwork::UpdateChecker {
      public:
        explicit Checker(FakeUpdates& owner) : owner_(owner) {}
        Result<std::optional<std::string>> check() override {
            ++owner_.checks;
            if (owner_.during_check) owner_.during_check();
            return owner_.check_result;
        }
        std::optional<Error> download_and_install() override {
            // Counted before the hook runs, so a test can wait for installs to rise and know that
            // the install is being held. The result is read only after the hook returns.
            ++owner_.installs;
            if (owner_.during_install) owner_.during_install();
            return owner_.install_result;
        }
        void restart() override { ++owner_.restarts; }

      private:
        FakeUpdates& owner_;
    };
};

// A host, its doubles and an App over them, in one piece.
struct SillworkRig {
    FakeHost host;
    MemoryAppFiles files;
    FakeAutostart autostart;
    FakeNativeWindows native;
    FakeMessageBoxes boxes;
    FakeUpdates updates;
    std::ostringstream log;
    // Declared after the doubles because it is built from references to them; members are
    // destroyed in reverse order, so the App goes first.
    sillwork::App app{host, sillwork::Services{files, autostart, native, boxes, updates, log}};

    // Made up of MemoryAppFiles::roaming, FakeHost::identifier() and the settings_file_name below;
    // change them together.
    static constexpr const char* kPath = "/roaming/app.example/tidewick-settings.json";

    // The configuration this program uses.
    static sillwork::SillworkConfig program_config() {
        sillwork::SillworkConfig config;
        config.display_name = "Tidewick";
        config.settings_file_name = "tidewick-settings.json";
        config.extra_tray_items = {{"refresh", "Refresh"}};
        config.default_settings = {
            {"alwaysOnTop", false}, {"startMinimised", false}, {"opacity", 1.0}};
        config.offer_always_on_top_item = false;
        config.work_name = "uninstall";
        return config;
    }
    // Creates the tray and waits for the first periodic update check to report, so that the
    // test's own events come after it.
    void create_tray() {
        if (auto failed = sillwork::create_tray(app, std::nullopt)) {
            throw std::runtime_error(failed->message);
        }
        // Up to 500 looks, 10 ms apart, so about 5 seconds before giving up. Posted work is not
        // run meanwhile, so the status has to be broadcast without waiting for the main thread's
        // queue.
        for (int i = 0; i < 500; ++i) {
            for (const auto& e : host.events()) {
                if (e["event"] == "updater:status") {
                    // Drops everything broadcast so far, not just the status event.
                    host.clear_events();
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("the first update check never reported");
    }
    void init(const sillwork::SillworkConfig& config = program_config()) {
        // A returned value is the error, thrown here so that a failed set-up ends the test at
        // once.
        if (auto failed = sillwork::init_sillwork(app, config))
            throw std::runtime_error(failed->message);
    }
};

}  // namespace tw::testing
