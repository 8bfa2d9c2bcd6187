// The application host under the tray library, on a view that records what it is told: the main
// window made again when it was destroyed, a close during an update's download that hides, and
// the saved opacity and always-on-top reaching every window the view makes.
#include <gtest/gtest.h>

#include <deque>

#include "manual_main_thread.h"
#include "shell/app_host.h"
#include "sillwork/updater.h"
#include "sillwork/window.h"
#include "sillwork_doubles.h"

namespace tw::shell {
namespace {

using tw::testing::ManualMainThread;

// Records the messages a view would get, as short lines; connects when the test says so.
class RecordingView final : public View {
  public:
    explicit RecordingView(ViewHandlers given) : handlers(std::move(given)) {}

    Result<bool> start() override {
        ++starts;
        return true;
    }
    void stop() override { connected_ = false; }
    bool connected() const override { return connected_; }
    bool create_window(const WindowConfig& window) override {
        return record("create " + std::string(window.label) + (window.visible ? " shown" : "") +
                      (window.always_on_top ? " on-top" : ""));
    }
    bool window_op(std::string_view window, WindowOp op, const nlohmann::json& value) override {
        std::string line = std::string(window) + " " + std::string(window_op_name(op));
        if (!value.is_null()) line += " " + value.dump();
        return record(line);
    }
    bool run_script(std::string_view window, std::string_view) override {
        return record(std::string(window) + " script");
    }
    bool answer_invoke(std::string_view, std::uint64_t, const Answer&) override { return true; }
    bool emit(std::string_view, std::string_view, const nlohmann::ordered_json&) override {
        return connected_;
    }
    bool query(std::string_view, std::string_view,
               std::function<void(Result<nlohmann::json>)> done) override {
        done(Error{"not here"});
        return false;
    }

    // The view says it is ready, as a real one does after start().
    void connect() {
        connected_ = true;
        handlers.on_connected();
    }
    void lose() {
        connected_ = false;
        handlers.on_disconnect("the view process ended");
    }
    void report(const std::string& event) {
        handlers.on_window_event(WindowEvent{"main", event, nlohmann::json::object()});
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

    ViewHandlers handlers;
    std::atomic<int> starts{0};

  private:
    bool record(std::string line) {
        if (!connected_) return false;
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        return true;
    }
    std::atomic<bool> connected_{false};
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// One hidden, frameless main window, as the program configures it.
WindowConfig main_window() {
    WindowConfig window;
    window.label = "main";
    window.start_page = "index.html";
    window.visible = false;
    window.decorations = false;
    return window;
}
const WindowConfig kWindows[] = {main_window()};
AppConfig app_config() {
    AppConfig config;
    config.product_name = "Product";
    config.version = "0.1.7";
    config.identifier = "app.example";
    config.windows = kWindows;
    return config;
}
const AppConfig kConfig = app_config();

struct HostRig {
    ManualMainThread main;
    testing::FakeTray tray;
    MemoryLog log;
    RecordingView* view = nullptr;
    ViewFactory factory = [this](ViewHandlers handlers) -> std::unique_ptr<View> {
        auto made = std::make_unique<RecordingView>(std::move(handlers));
        view = made.get();
        return made;
    };
    AppHost host{kConfig, main, tray, factory, log};

    testing::MemoryAppFiles files;
    testing::FakeAutostart autostart;
    testing::FakeNativeWindows native;
    testing::FakeMessageBoxes boxes;
    testing::FakeUpdates updates;
    std::ostringstream update_log;
    sillwork::App app{host,
                      sillwork::Services{files, autostart, native, boxes, updates, update_log}};

    HostRig() {
        AppHostHooks hooks;
        hooks.window_event = [this](const std::string& window, const sillwork::WindowEvent& e) {
            return sillwork::handle_window_event(app, window, e);
        };
        host.set_hooks(std::move(hooks));
        EXPECT_TRUE(host.build());
        if (auto failed = sillwork::init_sillwork(app, testing::SillworkRig::program_config())) {
            ADD_FAILURE() << failed->message;
        }
    }
    ~HostRig() { host.shutdown(); }

    void connect() {
        view->connect();
        main.run_posted();
    }
    void show() {
        sillwork::show_main_window(app);
        main.run_posted();
    }
    // The view's lines that show the window or make it, in order.
    std::vector<std::string> shows_and_creations() {
        std::vector<std::string> kept;
        for (auto& line : view->take()) {
            if (line.starts_with("create") || line == "main show" || line == "main destroy" ||
                line == "main hide") {
                kept.push_back(line);
            }
        }
        return kept;
    }
};

TEST(AppHostWindows, ShowMakesADestroyedMainWindowAgain) {
    HostRig rig;
    rig.connect();
    (void)rig.view->take();

    // Destroyed by the view (the system closed it) or by a close that went ahead on Quit.
    for (const bool by_quit : {false, true}) {
        if (by_quit) {
            rig.app.quit_flag().quitting = true;
            rig.view->report("close-requested");
            rig.main.run_posted();
            EXPECT_EQ(rig.shows_and_creations(), std::vector<std::string>{"main destroy"});
            rig.app.quit_flag().quitting = false;
        } else {
            rig.view->report("destroyed");
            rig.main.run_posted();
        }
        ASSERT_EQ(sillwork::find_main_window(rig.app), nullptr) << by_quit;
        rig.show();
        EXPECT_EQ(rig.shows_and_creations(), (std::vector<std::string>{"create main", "main show"}))
            << by_quit;
        ASSERT_NE(sillwork::find_main_window(rig.app), nullptr) << by_quit;
        EXPECT_TRUE(sillwork::find_main_window(rig.app)->is_visible()) << by_quit;
    }

    // The view gone and the window with it: Show starts a new view, which makes it shown.
    rig.view->report("destroyed");
    rig.main.run_posted();
    rig.view->lose();
    rig.main.run_posted();
    const int starts = rig.view->starts;
    rig.show();
    EXPECT_EQ(rig.view->starts, starts + 1);
    rig.connect();
    EXPECT_EQ(rig.shows_and_creations().front(), "create main shown");
}

// The quit question goes to the page only while a view is connected (a destroyed main window
// it makes again); otherwise the library asks with a box.
TEST(AppHostWindows, ThePageCanAskOnlyWhileAViewIsConnected) {
    HostRig rig;
    EXPECT_FALSE(rig.host.page_can_ask());  // no view yet
    rig.connect();
    EXPECT_TRUE(rig.host.page_can_ask());
    rig.view->report("destroyed");
    rig.main.run_posted();
    EXPECT_TRUE(rig.host.page_can_ask());
    rig.view->lose();
    rig.main.run_posted();
    EXPECT_FALSE(rig.host.page_can_ask());
    rig.host.shutdown();
    rig.connect();
    EXPECT_FALSE(rig.host.page_can_ask());  // shutting down
}

TEST(AppHostWindows, ACloseDuringAnUpdatesDownloadHides) {
    HostRig rig;
    rig.connect();
    rig.show();
    (void)rig.view->take();

    rig.updates.check_result = std::optional<std::string>("0.2.0");
    std::atomic<bool> release{false};
    rig.updates.install_result = Error{"held, then given up"};
    rig.updates.during_install = [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    std::thread check([&] { sillwork::check_for_updates(rig.app, false); });
    while (rig.updates.installs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(rig.app.quit_flag().value);  // the download is under way

    rig.view->report("close-requested");
    rig.main.run_posted();
    EXPECT_EQ(rig.shows_and_creations(), std::vector<std::string>{"main hide"});
    rig.show();
    EXPECT_EQ(rig.shows_and_creations(), std::vector<std::string>{"main show"});

    release = true;
    check.join();
}

TEST(AppHostWindows, SavedOpacityAndOnTopReachEveryWindowTheViewMakes) {
    HostRig rig;
    {
        std::lock_guard lock(rig.app.state()->settings_mutex);
        rig.app.state()->settings.always_on_top = true;
        rig.app.state()->settings.opacity = 0.5;
    }
    // The program's set-up step, which runs before the view has made anything.
    const sillwork::PersistedSettings saved = sillwork::read_settings(rig.app);
    sillwork::apply_always_on_top(rig.app, saved.always_on_top);
    sillwork::apply_opacity(rig.app, saved.opacity);
    rig.connect();
    const std::vector<std::string> made = {"create main on-top", "main set-always-on-top true",
                                           "main set-opacity 0.5"};
    auto lines = rig.view->take();
    EXPECT_EQ(std::vector<std::string>(lines.begin(),
                                       lines.begin() + std::min<std::size_t>(3, lines.size())),
              made);
    for (const auto& line : lines) EXPECT_NE(line, "main script") << "no page script is needed";

    // A change while connected goes straight to the window.
    sillwork::apply_opacity(rig.app, 0.75);
    EXPECT_EQ(rig.view->take(), std::vector<std::string>{"main set-opacity 0.75"});

    // A new view after the old one died makes the window with the latest of both.
    rig.view->lose();
    rig.main.run_posted();
    rig.show();
    rig.connect();
    lines = rig.view->take();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "create main shown on-top");
    EXPECT_EQ(lines[1], "main set-always-on-top true");
    EXPECT_EQ(lines[2], "main set-opacity 0.75");
}

}  // namespace
}  // namespace tw::shell
