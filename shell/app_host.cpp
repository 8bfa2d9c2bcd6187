/*
 * Ties the program's record of its windows to a view that draws them and can be started again
 * after it ends. Reports and page calls from the view are posted to the main thread, where they
 * update the record, run hooks or reach the commands. Changes made by the program are recorded
 * first and sent second, so a new view can be given its windows from the record. build() fills the
 * window map before it starts the view, and after shutdown() no lost view is revived.
 */
#include "shell/app_host.h"

#include <span>
#include <utility>

#include "platform/desktop.h"

namespace tw::shell {

// Generated from tools/make_icon.py at build time.
std::span<const std::uint8_t> app_icon_rgba32();

namespace {

// The state reads of a page's window object, and what the view calls them.
constexpr std::pair<std::string_view, std::string_view> kStateQueries[] = {
    {"is_maximized", "maximized"},
    {"is_minimized", "minimized"},
    {"is_fullscreen", "fullscreen"},
    {"is_visible", "visible"},
    {"is_focused", "focused"},
    {"is_decorated", "decorated"},
    {"is_resizable", "resizable"},
    {"is_always_on_top", "always-on-top"},
    {"title", "title"},
    {"inner_size", "size"},
    {"outer_size", "size"},
    {"size", "size"},
    {"outer_position", "position"},
    {"inner_position", "position"},
    {"position", "position"},
    {"scale_factor", "scale-factor"},
};

}  // namespace

// The program's side of one window. The remembered state answers the is_ reads without asking the
// view and outlives it. Each atomic field can be read from another thread, but two fields read
// together need not belong to the same moment.
class AppHost::ViewWindow final : public sillwork::Window {
  public:
    ViewWindow(AppHost& host, const WindowConfig& config)
        : host_(host),
          config_(config),
          visible_(config.visible),
          decorations_(config.decorations),
          on_top_(config.always_on_top) {}

    std::string label() const override { return std::string(config_.label); }

    bool show() override {
        // Set before the view is revived, because creation() copies visible_ into the message that
        // makes the new window.
        visible_ = true;
        minimised_ = false;
        if (host_.view_dead_) {
            // The view died; a show brings a new one, which creates the window shown.
            host_.revive_view();
            // True means the request was taken, not that a window is on the screen. If the start
            // fails, revive_view() sets view_dead_ again and a later show tries once more.
            return true;
        }
        return send(WindowOp::Show);
    }
    bool hide() override {
        visible_ = false;
        focused_ = false;
        return send(WindowOp::Hide);
    }
    bool unminimise() override {
        minimised_ = false;
        return send(WindowOp::Unminimize);
    }
    // focused_ is left alone here: asking for the focus is not getting it, so it turns true when
    // the view reports "focused".
    bool set_focus() override { return send(WindowOp::Focus); }
    bool set_always_on_top(bool on) override {
        on_top_ = on;
        return send(WindowOp::SetAlwaysOnTop, on);
    }
    bool set_decorations(bool on) override {
        decorations_ = on;
        return send(WindowOp::SetDecorations, on);
    }
    bool destroy() override {
        // Marked before the message goes out, so window() and windows() leave it out at once. The
        // object stays in the map for reopen() to use again.
        destroyed_ = true;
        visible_ = false;
        return send(WindowOp::Destroy);
    }
    bool set_opacity(double opacity) override {
        // The value is stored before the flag. create_in_view() tests the flag first, so it cannot
        // see the flag set and still read the initial 1.0.
        opacity_ = opacity;
        has_opacity_ = true;
        send(WindowOp::SetOpacity, opacity);
        return true;
    }

    bool is_visible() const override { return visible_; }
    bool is_minimised() const override { return minimised_; }
    bool is_focused() const override { return focused_; }

    // Only a view that draws into a window of this process has a handle for us to work on.
    std::optional<platform::NativeHandle> native_handle() const override {
        return host_.view_->native_handle(config_.label);
    }
    bool run_script(std::string_view script) override {
        return host_.view_->run_script(config_.label, script);
    }

    // The creation message, carrying the state the window should have now.
    WindowConfig creation() const {
        WindowConfig config = config_;
        config.visible = visible_;
        config.decorations = decorations_;
        config.always_on_top = on_top_;
        return config;
    }
    bool destroyed() const { return destroyed_; }
    // Open again, hidden, as the view will make it; true when it had been destroyed.
    bool reopen() {
        // The exchange lets one caller through: of two at the same time, the second gets false and
        // does not have the window made twice.
        if (!destroyed_.exchange(false)) return false;
        visible_ = false;
        focused_ = false;
        minimised_ = false;
        return true;
    }
    // Has the view make the window, with what a creation message cannot carry applied at once
    // through the window operations. On every connection of a view: a window made anew has
    // none of it.
    void create_in_view() {
        host_.view_->create_window(creation());
        host_.view_->window_op(config_.label, WindowOp::SetAlwaysOnTop, on_top_.load());
        if (has_opacity_)
            host_.view_->window_op(config_.label, WindowOp::SetOpacity, opacity_.load());
    }

    // What the view reports.
    void view_says(std::string_view event) {
        // Events not named here, such as "close-requested", leave the state as it is.
        if (event == "focused") focused_ = true;
        if (event == "blurred") focused_ = false;
        if (event == "minimized") minimised_ = true;
        if (event == "unminimized") minimised_ = false;
        if (event == "destroyed") {
            destroyed_ = true;
            visible_ = false;
        }
    }
    // The view is gone, and with it what it showed.
    void view_lost() {
        // Decorations, always-on-top and opacity are kept for the next window. Visibility is not,
        // so a new view makes the window hidden unless show() has set visible_ again.
        visible_ = false;
        focused_ = false;
        minimised_ = false;
    }

  private:
    // Without a view the change is only remembered; the window is created with it later.
    bool send(WindowOp op, const nlohmann::json& value = nullptr) {
        // For example, set_decorations(false) before the view connects stores false and gets true
        // from here; creation() later carries decorations = false.
        if (!host_.view_->connected()) return true;
        return host_.view_->window_op(config_.label, op, value);
    }

    AppHost& host_;
    // A copy, but its text fields are string_views, so the text they point to must outlive the
    // window.
    WindowConfig config_;
    std::atomic<bool> visible_;
    std::atomic<bool> decorations_;
    std::atomic<bool> on_top_;
    std::atomic<bool> minimised_{false};
    std::atomic<bool> focused_{false};
    std::atomic<bool> destroyed_{false};
    std::atomic<double> opacity_{1.0};
    // Tells an opacity that was set to 1.0 from one that was never set.
    std::atomic<bool> has_opacity_{false};
};

// Passes what EventSink delivers on to broadcast(), so a holder of page_events() can emit without
// knowing the host. It refers to the host that owns it and must not be used after it.
class AppHost::PageEvents final : public EventSink {
  public:
    explicit PageEvents(AppHost& host) : host_(host) {}

  protected:
    void deliver(std::string_view event, const nlohmann::ordered_json& payload) override {
        host_.broadcast(event, payload);
    }

  private:
    AppHost& host_;
};

// The handlers capture this, so the host must stay in place for as long as the view or work
// already posted can call them.
AppHost::AppHost(const AppConfig& config, platform::MainThread& main, platform::TrayFacility& tray,
                 const ViewFactory& make_view, DiagnosticLog& log)
    : config_(config),
      main_(main),
      tray_(tray),
      log_(log),
      page_events_(std::make_unique<PageEvents>(*this)) {
    // Handlers run on the view's own thread; what touches windows, hooks or commands moves to
    // the main thread.
    ViewHandlers handlers;
    handlers.on_connected = [this] { post_to_main([this] { on_connected(); }); };
    handlers.on_invoke = [this](const PageCall& call) {
        // The call is copied into the work, which may run after the handler has returned and its
        // reference has ended.
        post_to_main([this, call] { on_invoke(call); });
    };
    handlers.on_window_event = [this](const WindowEvent& event) {
        post_to_main([this, event] { on_window_event(event); });
    };
    handlers.on_page_load = [this](const PageLoad& load) {
        post_to_main([this, load] {
            // The hook is looked up when the work runs, so it can be set after the host is
            // constructed.
            if (hooks_.page_load) hooks_.page_load(load.window, load.phase);
        });
    };
    handlers.on_open_link = [this](const std::string&, const std::string& url) {
        post_to_main([this, url] {
            if (hooks_.open_link && platform::is_external_link(url)) hooks_.open_link(url);
        });
    };
    handlers.on_disconnect = [this](const std::string& reason) {
        log_.error("the view ended: " + reason);
        // on_disconnect() ignores its text; the reason was logged above, on the thread that
        // reported it.
        post_to_main([this] { on_disconnect(""); });
    };
    view_ = make_view(std::move(handlers));
}

AppHost::~AppHost() {
    // Stops the view while the members its handlers use still exist. After exit() this does
    // nothing.
    shutdown();
}

EventSink& AppHost::page_events() {
    return *page_events_;
}

Result<bool> AppHost::build() {
    {
        // on_connected() creates just the windows it finds in this map, so they are entered before
        // the view starts. The inner block releases the lock before start().
        std::lock_guard lock(windows_mutex_);
        for (const WindowConfig& window : config_.windows) {
            windows_.emplace(std::string(window.label),
                             std::make_shared<ViewWindow>(*this, window));
        }
    }
    return view_->start();
}

void AppHost::shutdown() {
    // The flag goes up before stop(), so that the disconnect this may cause neither marks the view
    // dead nor leads to a new one. A second call returns here.
    if (shutting_down_.exchange(true)) return;
    view_->stop();
}

// Runs for the first view and for each one started later. Windows destroyed in the meantime are
// passed over; recreate_window() brings those back.
void AppHost::on_connected() {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, window] : windows_) {
        if (!window->destroyed()) window->create_in_view();
    }
}

// Gives null for an unknown label and the same object, untouched, for a window still open. A
// window made again comes back hidden, so the caller has to show it.
std::shared_ptr<sillwork::Window> AppHost::recreate_window(std::string_view label) {
    std::shared_ptr<ViewWindow> target;
    {
        std::lock_guard lock(windows_mutex_);
        const auto it = windows_.find(label);
        if (it == windows_.end()) return nullptr;
        target = it->second;
    }
    if (!target->reopen()) return target;
    log_.info("making the window " + std::string(label) + " again");
    if (view_dead_) {
        // The new view makes it once it connects.
        revive_view();
    } else if (view_->connected()) {
        // Makes this window alone; on_connected() would create the other open ones again too.
        target->create_in_view();
    }
    // A view on its way makes it once it connects.
    return target;
}

void AppHost::on_disconnect(const std::string&) {
    if (shutting_down_) return;
    // No new view is started here. That waits for show(), or for recreate_window() on a destroyed
    // window, both by way of revive_view().
    view_dead_ = true;
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, window] : windows_) window->view_lost();
}

void AppHost::revive_view() {
    // Clearing the flag by exchange lets a single caller start the view, even when two ask at
    // once. A failed start sets it again below so that a later call can retry.
    if (shutting_down_ || !view_dead_.exchange(false)) return;
    log_.info("starting a new view");
    if (auto started = view_->start(); !started) {
        log_.error("the view cannot be started: " + started.error());
        view_dead_ = true;
    }
}

void AppHost::on_window_event(const WindowEvent& event) {
    // The cast holds because build() puts only ViewWindow objects in the map. For an unknown or
    // destroyed window the target is null, yet the hook still hears of the event.
    auto target = std::static_pointer_cast<ViewWindow>(window(event.window));
    // Done before the hook runs, so a hook that reads is_focused() on a "focused" event already
    // gets true.
    if (target) target->view_says(event.event);

    sillwork::WindowEvent seen;
    // Other events, such as "minimized", reach the hook with the kind a new WindowEvent starts
    // with.
    if (event.event == "close-requested") {
        seen.kind = sillwork::WindowEvent::Kind::CloseRequested;
    } else if (event.event == "focused") {
        seen.kind = sillwork::WindowEvent::Kind::Focused;
    } else if (event.event == "blurred") {
        seen.kind = sillwork::WindowEvent::Kind::Unfocused;
    }
    // Without a hook, a close request is allowed.
    const auto verdict = hooks_.window_event ? hooks_.window_event(event.window, seen)
                                             : sillwork::CloseVerdict::Allow;
    // The verdict counts for close requests alone. On Allow, destroy() marks the window and tells
    // the view; with another verdict it stays open.
    if (seen.kind == sillwork::WindowEvent::Kind::CloseRequested &&
        verdict == sillwork::CloseVerdict::Allow && target) {
        target->destroy();
    }
}

void AppHost::answer(const PageCall& call, const Answer& answer) {
    view_->answer_invoke(call.window, call.callback, answer);
}

void AppHost::on_invoke(const PageCall& call) {
    const std::string_view command = call.command;
    // The colon separates the two sorts of call: "list_programs" has none and goes to the
    // commands, while "window:minimize" splits into group "window" and operation "minimize".
    const auto colon = command.find(':');
    if (colon == std::string_view::npos) {
        if (commands_ == nullptr)
            return answer(call, Error{CommandChain::command_not_found(command)});
        // The command may answer after this call object is gone, so the responder holds its own
        // copies of the window and callback.
        const std::string window = call.window;
        const std::uint64_t callback = call.callback;
        const Responder respond = [this, window, callback](Answer result) {
            view_->answer_invoke(window, callback, result);
        };
        // On false no command took the call, so it is answered here; one that took it has to use
        // the responder itself.
        if (!commands_->dispatch(command, call.args, respond)) {
            respond(Error{CommandChain::command_not_found(command)});
        }
        return;
    }
    // Of the shell's own operations, the page has its window's (the allow-list has let through
    // only those it uses); events are emitted by the program alone.
    const std::string_view group = command.substr(0, colon);
    const std::string_view operation = command.substr(colon + 1);
    if (group == "window") return window_call(call, operation);
    answer(call, Error{std::string(command) + " is not available in this shell"});
}

void AppHost::window_call(const PageCall& call, std::string_view operation) {
    using Json = nlohmann::ordered_json;
    // The window acted on is the one the call came from. The arguments are not read, so a page
    // cannot name another window here.
    const std::string label = call.window;
    for (const auto& [name, what] : kStateQueries) {
        if (operation != name) continue;
        const std::string window = call.window;
        const std::uint64_t callback = call.callback;
        // State is asked of the view, not read from the remembered fields, which hold no title,
        // size or position. "inner_size" and "outer_size" both query "size". The page is answered
        // once the value arrives.
        view_->query(label, what, [this, window, callback](Result<nlohmann::json> value) {
            view_->answer_invoke(
                window, callback,
                value ? Answer(Json(value.value())) : Answer(Error{value.error()}));
        });
        return;
    }
    const auto simple = [&](WindowOp op) {
        // Calls the view directly because ViewWindow's send() reports true when no view is
        // connected, whereas the page should get an error. A null answer means done, with no value
        // to return.
        if (view_->window_op(label, op)) return answer(call, Json(nullptr));
        answer(call, Error{"the window " + label + " cannot be reached"});
    };
    if (operation == "minimize") return simple(WindowOp::Minimize);
    if (operation == "maximize") return simple(WindowOp::Maximize);
    if (operation == "unmaximize") return simple(WindowOp::Unmaximize);
    // A close from the page is a close request, as from the frame: the window-event hook decides.
    if (operation == "close") return simple(WindowOp::Close);
    if (operation == "toggle_maximize") {
        const std::string window = call.window;
        const std::uint64_t callback = call.callback;
        // Toggling takes two steps: the view is asked first, and the change is sent from its
        // reply. If the query fails, the window is left as it is.
        view_->query(label, "maximized", [this, window, callback](Result<nlohmann::json> value) {
            if (!value) {
                view_->answer_invoke(window, callback, Error{value.error()});
                return;
            }
            // A reply that is not a boolean counts as not maximized; the type is tested first
            // because get<bool>() would throw on it.
            const bool maximized = value.value().is_boolean() && value.value().get<bool>();
            view_->window_op(window, maximized ? WindowOp::Unmaximize : WindowOp::Maximize);
            view_->answer_invoke(window, callback, Json(nullptr));
        });
        return;
    }
    // An unmatched name is still answered, so the page's call is not left waiting.
    answer(call, Error{"window:" + std::string(operation) + " is not available in this shell"});
}

std::shared_ptr<sillwork::Window> AppHost::window(std::string_view label) {
    std::lock_guard lock(windows_mutex_);
    const auto it = windows_.find(label);
    // A destroyed window counts as none although it is still in the map, which is why
    // recreate_window() searches the map itself.
    if (it == windows_.end() || it->second->destroyed()) return nullptr;
    return it->second;
}

std::vector<std::shared_ptr<sillwork::Window>> AppHost::windows() {
    std::lock_guard lock(windows_mutex_);
    // The caller gets its own list to walk without the lock, and the shared pointers keep the
    // windows alive meanwhile.
    std::vector<std::shared_ptr<sillwork::Window>> open;
    for (const auto& [label, window] : windows_) {
        if (!window->destroyed()) open.push_back(window);
    }
    return open;
}

void AppHost::broadcast(std::string_view event, const nlohmann::ordered_json& payload) {
    view_->emit("", event, payload);
}

bool AppHost::post_to_main(std::function<void()> work) {
    return main_.post(std::move(work));
}

std::string AppHost::version() const {
    return std::string(config_.version);
}
std::string AppHost::product_name() const {
    return std::string(config_.product_name);
}
std::string AppHost::identifier() const {
    return std::string(config_.identifier);
}

std::optional<platform::IconImage> AppHost::default_icon() const {
    const auto pixels = app_icon_rgba32();
    platform::IconImage icon;
    // The size is fixed to match the generated pixels, which at four bytes each must come to 32 *
    // 32 * 4 = 4096 bytes.
    icon.width = 32;
    icon.height = 32;
    icon.rgba.assign(pixels.begin(), pixels.end());
    return icon;
}

bool AppHost::page_can_ask() {
    // view_dead_ is already false while a new view is starting, so connected() has to be asked as
    // well.
    return !shutting_down_ && !view_dead_ && view_->connected();
}

void AppHost::exit(int status) {
    // The view is stopped before the main thread is told to quit.
    shutdown();
    main_.quit(status);
}

}  // namespace tw::shell
