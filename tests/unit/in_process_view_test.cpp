// The in-process view over a stand-in for the system web view: what the page gets served, how
// its messages become page calls, how answers, events and window operations go back, and what
// happens when the web view fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "manual_main_thread.h"
#include "shell/in_process_view.h"
#include "shell/view.h"

namespace tw::shell {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using tw::testing::ManualMainThread;

// Plays the system's side of one window. Calls from the view are written down as short words or
// kept as text, while a test plays the page and the system by calling the functions in events,
// which the view handed over on creation.
struct FakeWebViewWindow final : platform::WebViewWindow {
    explicit FakeWebViewWindow(platform::WebViewWindowOptions made, platform::WebViewEvents given)
        : options(std::move(made)), events(std::move(given)) {}
    void show() override { ops.push_back("show"); }
    void hide() override { ops.push_back("hide"); }
    void minimize() override { ops.push_back("minimize"); }
    void unminimize() override { ops.push_back("unminimize"); }
    void maximize() override { ops.push_back("maximize"); }
    void unmaximize() override { ops.push_back("unmaximize"); }
    void focus() override { ops.push_back("focus"); }
    void request_close() override { ops.push_back("close"); }
    // The flag is part of the recorded word, so a test can tell switching on from switching off.
    void set_always_on_top(bool on) override { ops.push_back(on ? "top" : "not-top"); }
    void set_decorations(bool on) override { ops.push_back(on ? "framed" : "frameless"); }
    void set_title(const std::string& title) override { ops.push_back("title " + title); }
    void begin_drag(bool double_press) override {
        ops.push_back(double_press ? "drag twice" : "drag");
    }
    bool post_message(const std::string& text) override {
        // Parsing first means text that is not JSON throws at once. The raw text is kept as well,
        // because json sorts members by name and the order sent would be lost.
        posted.push_back(json::parse(text));
        raw.push_back(text);
        return true;
    }
    bool execute_script(const std::string& script) override {
        scripts.push_back(script);
        return true;
    }
    bool reload() override {
        ++reloads;
        return true;
    }
    // Returns whatever the test put into current, which is how window queries get known answers.
    platform::WebViewWindowState state() const override { return current; }
    // A fixed value that is recognisable in the checks for native_handle and opacity; nothing may
    // use it as a real window.
    platform::NativeHandle handle() const override { return 0x1234; }

    platform::WebViewWindowOptions options;
    platform::WebViewEvents events;
    std::vector<std::string> ops;
    std::vector<json> posted;
    std::vector<std::string> raw;  // as sent, members in their order
    std::vector<std::string> scripts;
    int reloads = 0;
    platform::WebViewWindowState current;
};

// Hands out fake windows in place of the system web view and remembers them, so a test can reach
// the window the view created.
struct FakeRuntime final : platform::WebViewRuntime {
    Result<std::unique_ptr<platform::WebViewWindow>> create_window(
        const platform::WebViewWindowOptions& options, platform::WebViewEvents events) override {
        // Simulates a system that cannot create a window; the text has to reach the user
        // unchanged.
        if (refuse) return Error{"no window for you"};
        auto window = std::make_unique<FakeWebViewWindow>(options, std::move(events));
        // The pointer is taken before ownership moves to the caller. It does not keep the window
        // alive, so it may be used only as long as the view holds that window.
        windows.push_back(window.get());
        return std::unique_ptr<platform::WebViewWindow>(std::move(window));
    }
    std::string description() const override { return "a stand-in"; }

    bool refuse = false;
    std::vector<FakeWebViewWindow*> windows;
};

// The configuration used by all tests that create a window. It starts hidden, so a test can see
// that visible is passed on and not left at a default.
WindowConfig main_window() {
    WindowConfig config;
    config.label = "main";
    config.start_page = "index.html";
    config.title = "Tidewick";
    config.size = {1153, 794};
    config.min_size = Size{1153, 794};
    config.visible = false;
    return config;
}
const WindowConfig kMain = main_window();

// Wires a view to the fakes and turns each handler into a list or counter, so a test can act on
// one side and read the result on the other. The handlers capture this, so a Rig has to stay where
// it was built.
struct Rig {
    explicit Rig(std::string_view script = "window.__SHELL__ = {}") {
        ViewHandlers handlers;
        handlers.on_connected = [this] { ++connected; };
        handlers.on_invoke = [this](const PageCall& call) { calls.push_back(call); };
        handlers.on_window_event = [this](const WindowEvent& e) { events.push_back(e); };
        handlers.on_page_load = [this](const PageLoad& load) { loads.push_back(load); };
        handlers.on_open_link = [this](const std::string& window, const std::string& url) {
            links.push_back(window + " " + url);
        };
        handlers.on_disconnect = [this](const std::string& reason) {
            disconnects.push_back(reason);
        };
        InProcessViewOptions options;
        options.document_script = script;
        // Messages to the user and opacity changes are captured here, so no message box appears
        // and the made-up handle never reaches the system.
        options.tell_user = [this](const std::string& text) { told.push_back(text); };
        options.set_opacity = [this](platform::NativeHandle window, double opacity) {
            opacities.emplace_back(window, opacity);
        };
        view = std::make_unique<InProcessView>(runtime, main, std::move(handlers), log,
                                               std::move(options));
    }

    // Starts the view, creates the main window and lets its page load.
    FakeWebViewWindow& open() {
        EXPECT_TRUE(view->start().ok());
        // Work the view posted to the main thread runs only when a test asks for it, so this has
        // to come before the check that the view is connected.
        main.run_posted();
        EXPECT_EQ(connected, 1);
        EXPECT_TRUE(view->create_window(kMain));
        EXPECT_EQ(runtime.windows.size(), 1u);
        FakeWebViewWindow& window = *runtime.windows.back();
        // Plays what the system reports for a new window: first that it is ready, then that its
        // page has finished loading. Tests therefore begin with one entry in loads.
        window.events.ready();
        window.events.page_load(true, "https://tidewick.localhost/index.html");
        return window;
    }

    // The main thread, runtime and log come before the view, which uses them; members are
    // destroyed in reverse order, so the view goes first.
    ManualMainThread main;
    FakeRuntime runtime;
    MemoryLog log;
    int connected = 0;
    std::vector<PageCall> calls;
    std::vector<WindowEvent> events;
    std::vector<PageLoad> loads;
    std::vector<std::string> links;
    std::vector<std::string> disconnects;
    std::vector<std::string> told;
    std::vector<std::pair<platform::NativeHandle, double>> opacities;
    std::unique_ptr<InProcessView> view;
};

// Checks that the window configuration reaches the system unchanged, together with what the view
// adds itself: the origin, the document script and developer mode switched off.
TEST(InProcessView, MakesTheConfiguredWindowOnOurOriginWithTheScriptInterface) {
    Rig rig("the interface");
    FakeWebViewWindow& window = rig.open();
    const platform::WebViewWindowOptions& made = window.options;
    EXPECT_EQ(made.origin, "https://tidewick.localhost/");
    EXPECT_EQ(made.start_page, "index.html");
    EXPECT_EQ(made.document_script, "the interface");
    EXPECT_EQ(made.title, "Tidewick");
    EXPECT_EQ(made.size.width, 1153);
    // min_size is optional, so the test stops here if it is missing instead of dereferencing
    // nothing below.
    ASSERT_TRUE(made.min_size.has_value());
    EXPECT_EQ(made.min_size->height, 794);
    EXPECT_FALSE(made.visible);
    EXPECT_FALSE(made.developer_mode);
    ASSERT_EQ(rig.loads.size(), 1u);
    EXPECT_EQ(rig.loads[0].phase, LoadPhase::Finished);
    EXPECT_EQ(rig.loads[0].window, "main");
    EXPECT_EQ(rig.view->native_handle("main"), platform::NativeHandle{0x1234});
    // An unknown window label gives no handle, rather than that of the main window.
    EXPECT_EQ(rig.view->native_handle("other"), std::nullopt);
}

// With no on_asset handler set, the view answers from the assets built into the program.
TEST(InProcessView, ServesTheEmbeddedPageByTheLookupRules) {
    Rig rig;
    FakeWebViewWindow& window = rig.open();
    // Relies on the index page being the first embedded asset.
    const auto index = decompress_asset(embedded_assets()[0]);
    ASSERT_TRUE(index.ok());
    // A path that matches no asset gets the index page with status 200, not a 404.
    for (const char* path : {"/", "/index.html", "/nothing-here"}) {
        const platform::WebResource served = window.events.resource(path);
        EXPECT_EQ(served.status, 200) << path;
        EXPECT_EQ(served.content_type, "text/html") << path;
        EXPECT_EQ(served.body, index.value()) << path;
        // The content policy has to come with the fallback page too, not just with the page asked
        // for by name.
        EXPECT_EQ(served.content_security_policy, kPagePolicyHeader) << path;
    }
    const platform::WebResource script = window.events.resource("/main.js");
    EXPECT_EQ(script.content_type, "text/javascript");
    EXPECT_EQ(script.content_security_policy, kPagePolicyHeader);
    EXPECT_THAT(script.body, HasSubstr("__SHELL__"));
}

TEST(InProcessView, AFailedAssetIsA404) {
    ViewHandlers handlers;
    // Replaces the embedded assets with a handler that always fails. Rig sets no such handler, so
    // this test builds its view by hand.
    handlers.on_asset = [](const AssetRequest&) -> Result<AssetResponse> { return Error{"gone"}; };
    ManualMainThread main;
    FakeRuntime runtime;
    MemoryLog log;
    InProcessView view(runtime, main, handlers, log, {});
    ASSERT_TRUE(view.start().ok());
    ASSERT_TRUE(view.create_window(kMain));
    const platform::WebResource failed = runtime.windows.at(0)->events.resource("/index.html");
    // An asset error becomes a 404 that still carries the content policy. The request works
    // although the window never reported ready.
    EXPECT_EQ(failed.status, 404);
    EXPECT_EQ(failed.content_security_policy, kPagePolicyHeader);
}

// Messages from the page take one of three ways: an ordinary command goes to on_invoke, window and
// event commands are answered by the view itself, and malformed ones are dropped without an
// answer.
TEST(InProcessView, PageCallsAreCheckedRoutedAndAnsweredInOrder) {
    Rig rig;
    FakeWebViewWindow& window = rig.open();
    window.events.message(R"({"type":"invoke","callback":1,"command":"list_programs","args":{}})");
    // The page may not destroy its window this way; the call is refused with an answer, so the
    // page is not left waiting.
    window.events.message(R"({"type":"invoke","callback":2,"command":"window:destroy"})");
    window.events.message(
        R"({"type":"invoke","callback":3,"command":"event:listen","args":{"event":"x"}})");
    // Malformed: not JSON, not an object, a call without a callback, args not an object.
    window.events.message("not json");
    window.events.message("[1,2]");
    window.events.message(R"({"type":"invoke","command":"list_programs"})");
    window.events.message(R"({"type":"invoke","callback":4,"command":"list_programs","args":[]})");

    // Of the seven messages just the first gets through to the handler.
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].window, "main");
    EXPECT_EQ(rig.calls[0].command, "list_programs");
    EXPECT_EQ(rig.calls[0].callback, 1u);

    nlohmann::ordered_json programs = nlohmann::ordered_json::array();
    programs.push_back(nlohmann::ordered_json{{"name", "Zeta"}, {"id", "b"}, {"version", "1"}});
    ASSERT_TRUE(rig.view->answer_invoke("main", 1, Answer(programs)));

    // Callbacks 2 and 3 were answered while their messages were handled, so they come before the
    // later answer to callback 1. The malformed messages add nothing here.
    ASSERT_EQ(window.posted.size(), 3u);
    EXPECT_EQ(window.posted[0].value("callback", 0), 2);
    EXPECT_FALSE(window.posted[0].value("ok", true));
    EXPECT_THAT(window.posted[0].value("error", ""), HasSubstr("not allowed"));
    EXPECT_EQ(window.posted[1].value("callback", 0), 3);
    EXPECT_TRUE(window.posted[1].value("ok", false));
    // The answer keeps its members in the command's order (name before id).
    EXPECT_EQ(window.posted[2].value("type", ""), "invoke-result");
    // Checked on the raw text, since the parsed copy would sort id before name.
    EXPECT_EQ(window.raw[2], R"({"type":"invoke-result","window":"main","callback":1,"ok":true,)"
                             R"("value":[{"name":"Zeta","id":"b","version":"1"}]})");
}

// A deeply nested message could exhaust the stack of a recursive parser. It has to be ignored with
// a line in the log, and the view must keep working for the next message.
TEST(InProcessView, AVeryDeepPageMessageIsIgnoredAndTheNextIsRouted) {
    Rig rig;
    FakeWebViewWindow& window = rig.open();
    std::string deep = R"({"type":"invoke","callback":1,"command":"list_programs","args":)";
    for (int i = 0; i < 50000; ++i) deep += R"({"a":)";
    // Closes the 50000 inner objects and then the message itself, so the text is valid JSON and
    // depth is the one reason to refuse it.
    deep += "1" + std::string(50000, '}') + "}";
    window.events.message(deep);
    window.events.message(R"({"type":"invoke","callback":2,"command":"list_programs"})");
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].callback, 2u);
    EXPECT_THAT(rig.log.lines(),
                ::testing::Contains("error: ignored a page message that is nested deeper than "
                                    "64 levels"));
}

// The window may be touched only from the main thread. Calls from another thread report success at
// once, but their effect waits until the posted work runs.
TEST(InProcessView, SendsFromOtherThreadsWaitForTheLoop) {
    Rig rig;
    FakeWebViewWindow& window = rig.open();
    std::thread other([&] {
        EXPECT_TRUE(rig.view->emit("", "size-probed", nlohmann::ordered_json{{"id", "a"}}));
        EXPECT_TRUE(rig.view->window_op("main", WindowOp::Show));
        // Reading the handle is not queued: the other thread gets its answer immediately.
        EXPECT_EQ(rig.view->native_handle("main"), platform::NativeHandle{0x1234});
    });
    // Joining before the checks means all sends have been made, so empty lists prove that they
    // wait and are not merely late.
    other.join();
    EXPECT_TRUE(window.posted.empty());
    EXPECT_TRUE(window.ops.empty());
    rig.main.run_posted();
    ASSERT_EQ(window.posted.size(), 1u);
    EXPECT_EQ(window.posted[0].value("type", ""), "emit");
    EXPECT_EQ(window.posted[0].value("event", ""), "size-probed");
    EXPECT_THAT(window.ops, ElementsAre("show"));
}

TEST(InProcessView, WindowOperationsQueriesAndEvents) {
    Rig rig;
    FakeWebViewWindow& window = rig.open();
    for (WindowOp op :
         {WindowOp::Hide, WindowOp::Minimize, WindowOp::Unminimize, WindowOp::Maximize,
          WindowOp::Unmaximize, WindowOp::Focus, WindowOp::Close}) {
        // On the main thread operations take effect directly; ops is checked below without running
        // posted work.
        EXPECT_TRUE(rig.view->window_op("main", op));
    }
    rig.view->window_op("main", WindowOp::SetDecorations, false);
    rig.view->window_op("main", WindowOp::SetAlwaysOnTop, true);
    rig.view->window_op("main", WindowOp::SetTitle, "T");
    EXPECT_THAT(window.ops, ElementsAre("hide", "minimize", "unminimize", "maximize", "unmaximize",
                                        "focus", "close", "frameless", "top", "title T"));
    // Translucency goes to the window's own handle.
    rig.view->window_op("main", WindowOp::SetOpacity, 0.5);
    rig.view->window_op("main", WindowOp::SetOpacity, "half");  // not a number: ignored
    // Runs whatever is still waiting, so an opacity wrongly accepted from "half" would show up in
    // the list.
    rig.main.run_posted();
    EXPECT_THAT(rig.opacities, ElementsAre(std::pair<platform::NativeHandle, double>{0x1234, 0.5}));

    window.current.maximized = true;
    window.current.size = {800, 600};
    std::vector<json> answers;
    // The answers are read right after the calls, so the view must call back before query()
    // returns, at least on the main thread.
    rig.view->query("main", "maximized", [&](Result<json> v) { answers.push_back(v.value()); });
    rig.view->query("main", "size", [&](Result<json> v) { answers.push_back(v.value()); });
    std::string refused;
    // This callback assigns and the next one appends after "|", so the order of the two queries
    // matters: swapped, the first message would be overwritten.
    rig.view->query("main", "colour", [&](Result<json> v) { refused = v.error(); });
    rig.view->query("nobody", "size", [&](Result<json> v) { refused += "|" + v.error(); });
    EXPECT_THAT(answers, ElementsAre(json(true), json{{"width", 800}, {"height", 600}}));
    EXPECT_THAT(refused, HasSubstr("colour"));
    EXPECT_THAT(refused, HasSubstr("no window nobody"));

    window.events.window_event({.name = "resized", .width = 900, .height = 700});
    window.events.window_event({"close-requested"});
    // A drag message from the page goes straight to the window as an operation. It is not reported
    // as a window event, so the count below stays at 2.
    window.events.message(R"({"type":"drag","double":true})");
    ASSERT_EQ(rig.events.size(), 2u);
    EXPECT_EQ(rig.events[0].message.value("width", 0), 900);
    EXPECT_EQ(rig.events[1].event, "close-requested");
    EXPECT_EQ(window.ops.back(), "drag twice");

    window.events.open_link("https://example.org/");
    EXPECT_THAT(rig.links, ElementsAre("main https://example.org/"));

    // The fake window reports nothing when it is destroyed, so the "destroyed" event comes from
    // the view. After this the test reads only from rig, as the window is gone.
    rig.view->window_op("main", WindowOp::Destroy);
    EXPECT_EQ(rig.events.back().event, "destroyed");
    EXPECT_EQ(rig.view->native_handle("main"), std::nullopt);
}

// The first failure is repaired quietly by a reload. A second one means reloading did not help:
// the user is told, the disconnect handler gets the reason and the view no longer counts as
// connected.
TEST(InProcessView, ADeadPageIsReloadedOnceThenTheUserIsTold) {
    Rig rig;
    FakeWebViewWindow& window = rig.open();
    window.events.failed("the page's process ended");
    EXPECT_EQ(window.reloads, 1);
    EXPECT_TRUE(rig.told.empty());
    EXPECT_TRUE(rig.disconnects.empty());
    window.events.failed("the page's process ended");
    // Still 1: without this limit a page that dies on each load would be reloaded forever.
    EXPECT_EQ(window.reloads, 1);
    ASSERT_EQ(rig.told.size(), 1u);
    EXPECT_THAT(rig.told[0], HasSubstr("stopped working"));
    EXPECT_THAT(rig.disconnects, ElementsAre("the page's process ended"));
    EXPECT_FALSE(rig.view->connected());

    // A Show after that starts the view again, with a new window.
    ASSERT_TRUE(rig.view->start().ok());
    rig.main.run_posted();
    // Counts both starts: one from open() and one from the restart after the failure.
    EXPECT_EQ(rig.connected, 2);
}

// When the runtime refuses, its error text goes unchanged to the user and to the disconnect
// handler, once each.
TEST(InProcessView, AWindowThatCannotBeMadeIsReported) {
    Rig rig;
    // Set before create_window, which is when the runtime is asked; starting the view needs no
    // window and still succeeds.
    rig.runtime.refuse = true;
    ASSERT_TRUE(rig.view->start().ok());
    rig.main.run_posted();
    rig.view->create_window(kMain);
    EXPECT_THAT(rig.told, ElementsAre("no window for you"));
    EXPECT_THAT(rig.disconnects, ElementsAre("no window for you"));
}

// The first argument is the variable's value, null when it is not set, and the second says whether
// the program runs under Wine. A named view wins over the Wine rule in both directions, and an
// unknown name is an error that quotes it instead of falling back to a default.
TEST(ChooseView, TheVariableDecidesElseWineMeansGtk) {
    EXPECT_EQ(choose_view(nullptr, false).value(), ViewKind::SystemWebView);
    EXPECT_EQ(choose_view(nullptr, true).value(), ViewKind::Gtk);
    EXPECT_EQ(choose_view("", true).value(), ViewKind::Gtk);
    EXPECT_EQ(choose_view("webview", true).value(), ViewKind::SystemWebView);
    EXPECT_EQ(choose_view("gtk", false).value(), ViewKind::Gtk);
    const auto wrong = choose_view("chrome", false);
    ASSERT_FALSE(wrong.ok());
    EXPECT_THAT(wrong.error(), HasSubstr("\"chrome\""));
}

}  // namespace
}  // namespace tw::shell
