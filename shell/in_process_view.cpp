/*
 * Shows the configured windows through web views that live in the host's own process, and carries
 * messages between their pages and the host's handlers. Window work goes through on_ui, which runs
 * it on the thread that built the view, so windows_ is touched there only, while handles_ is a
 * copy under a mutex that other threads can read. start() must come first: until then, and after
 * stop() or a failure that is given up, operations are refused. Page messages come in through
 * on_message; answers, events and scripts go out through the window's native web view.
 */
#include "shell/in_process_view.h"

#include <utility>

#include "core/json_read.h"

namespace tw::shell {

namespace {

using nlohmann::json;

// Translates the host's configuration into the platform's options. A minimum or maximum size that
// is not configured stays absent and does not become 0 by 0.
platform::WebViewWindowOptions window_options(const WindowConfig& config,
                                              const InProcessViewOptions& options) {
    const auto size = [](const std::optional<Size>& value) -> std::optional<platform::WebViewSize> {
        if (!value) return std::nullopt;
        return platform::WebViewSize{value->width, value->height};
    };
    platform::WebViewWindowOptions made;
    made.title = std::string(config.title);
    made.size = {config.size.width, config.size.height};
    made.min_size = size(config.min_size);
    made.max_size = size(config.max_size);
    made.visible = config.visible;
    made.decorations = config.decorations;
    made.resizable = config.resizable;
    made.maximized = config.maximized;
    made.always_on_top = config.always_on_top;
    made.skip_taskbar = config.skip_taskbar;
    made.origin = std::string(kInProcessOrigin);
    made.start_page = std::string(config.start_page);
    made.document_script = std::string(options.document_script);
    made.developer_mode = options.developer_mode;
    return made;
}

// The event as the message form the host expects. Coordinates go only with "moved" and dimensions
// only with "resized"; a move to 10, 20 carries x 10 and y 20, and other events carry just their
// name and window.
json window_event_message(const std::string& label, const platform::WebViewWindowEvent& event) {
    json message{{"type", "window-event"}, {"window", label}, {"event", event.name}};
    if (event.name == "moved") {
        message["x"] = event.x;
        message["y"] = event.y;
    } else if (event.name == "resized") {
        message["width"] = event.width;
        message["height"] = event.height;
    }
    return message;
}

// Answers query() from one snapshot of the window's state. A name it does not know is an error, so
// a new question needs its own line here.
Result<json> state_value(const platform::WebViewWindowState& state, std::string_view what) {
    if (what == "maximized") return json(state.maximized);
    if (what == "minimized") return json(state.minimized);
    // None of the operations window_op handles makes a window fullscreen, so the answer is
    // constant.
    if (what == "fullscreen") return json(false);
    if (what == "visible") return json(state.visible);
    if (what == "focused") return json(state.focused);
    if (what == "decorated") return json(state.decorated);
    if (what == "resizable") return json(state.resizable);
    if (what == "always-on-top") return json(state.always_on_top);
    if (what == "title") return json(state.title);
    if (what == "size") return json{{"width", state.size.width}, {"height", state.size.height}};
    if (what == "position") return json{{"x", state.x}, {"y", state.y}};
    if (what == "scale-factor") return json(state.scale_factor);
    if (what == "url") return json(state.url);
    return Error{"the view cannot tell a window's " + std::string(what)};
}

}  // namespace

// One window as the UI thread sees it. Until ready is set, scripts and emitted events for the
// window are dropped, not kept for later.
struct InProcessView::Window {
    std::unique_ptr<platform::WebViewWindow> native;
    bool ready = false;
    // A renderer that died is given one reload; a second death is reported.
    int reloads = 0;
};

// Must run on the UI thread: the thread that constructs the view is recorded as the one on_ui runs
// work on directly.
InProcessView::InProcessView(platform::WebViewRuntime& runtime, platform::MainThread& main,
                             ViewHandlers handlers, DiagnosticLog& log,
                             InProcessViewOptions options)
    : runtime_(runtime),
      main_(main),
      handlers_(std::move(handlers)),
      log_(log),
      options_(std::move(options)),
      ui_thread_(std::this_thread::get_id()),
      alive_(std::make_shared<bool>(true)) {}

InProcessView::~InProcessView() {
    // On the UI thread the windows go right here, while the members their callbacks use still
    // exist. Clearing the flag afterwards turns work still in the queue into nothing.
    stop();
    *alive_ = false;
}

// Runs the work at once on the UI thread, otherwise queues it. True means run or queued, not that
// the work achieved anything; false means the main thread's queue did not take it.
bool InProcessView::on_ui(std::function<void()> work) {
    if (std::this_thread::get_id() == ui_thread_) {
        work();
        return true;
    }
    // The queued work holds the flag weakly, so it can tell that the view is gone before it
    // touches this.
    std::weak_ptr<bool> alive = alive_;
    return main_.post([alive, work = std::move(work)] {
        if (auto still = alive.lock(); still && *still) work();
    });
}

InProcessView::Window* InProcessView::find(std::string_view label) {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

const InProcessView::Window* InProcessView::find(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Result<bool> InProcessView::start() {
    // Clears windows left from an earlier run, such as one given up in on_failed. It has to come
    // before the next line because stop() resets started_.
    stop();
    started_ = true;
    // As with the view process, the windows are made once the view says it is ready: here at
    // once, from the loop, so that start() returns first.
    std::weak_ptr<bool> alive = alive_;
    // Posted directly, since on_ui would call the handler inside start() when already on the UI
    // thread. started_ is tested again because a stop() may come before the loop gets to this.
    if (!main_.post([this, alive] {
            if (auto still = alive.lock(); still && *still && started_ && handlers_.on_connected) {
                handlers_.on_connected();
            }
        })) {
        started_ = false;
        return Error{"the view cannot be started: the event loop is not running"};
    }
    return true;
}

void InProcessView::stop() {
    started_ = false;
    // windows_ needs no lock as only the UI thread uses it; handles_ does, because native_handle()
    // reads it under the same mutex.
    on_ui([this] {
        windows_.clear();
        std::lock_guard lock(handles_mutex_);
        handles_.clear();
    });
}

// True only says that the creation was run or queued. A window that then cannot be made is
// reported through on_disconnect.
bool InProcessView::create_window(const WindowConfig& config) {
    if (!started_) return false;
    return on_ui([this, config] {
        // An owned copy, because the callbacks below keep the label for as long as the window
        // lives.
        const std::string label(config.label);
        platform::WebViewEvents events;
        // The callbacks look the window up by label each time and hold no pointer: it is not in
        // windows_ until creation has returned, and it may have been destroyed since.
        events.ready = [this, label] {
            if (Window* window = find(label)) window->ready = true;
        };
        events.resource = [this, label](const std::string& path) {
            platform::WebResource resource;
            // Set before the lookup, so the 404 answer carries the policy as well.
            resource.content_security_policy = std::string(kPagePolicyHeader);
            Result<AssetResponse> found = handlers_.on_asset
                                              ? handlers_.on_asset(AssetRequest{label, path})
                                              : lookup_asset(embedded_assets(), path, log_);
            if (!found) {
                resource.status = 404;
                resource.content_type = "text/plain";
                resource.body = found.error();
                return resource;
            }
            resource.content_type = found.value().content_type;
            resource.body = std::move(found.value().body);
            return resource;
        };
        events.message = [this, label](const std::string& text) { on_message(label, text); };
        events.window_event = [this, label](const platform::WebViewWindowEvent& event) {
            if (!handlers_.on_window_event) return;
            handlers_.on_window_event(
                WindowEvent{label, event.name, window_event_message(label, event)});
        };
        events.page_load = [this, label](bool finished, const std::string& url) {
            if (finished) {
                // Marked ready before the handler is told, so a script the handler runs in
                // response is not dropped.
                if (Window* window = find(label)) window->ready = true;
            }
            if (handlers_.on_page_load) {
                handlers_.on_page_load(
                    PageLoad{label, finished ? LoadPhase::Finished : LoadPhase::Started, url});
            }
        };
        events.open_link = [this, label](const std::string& url) {
            if (handlers_.on_open_link) handlers_.on_open_link(label, url);
        };
        events.failed = [this, label](const std::string& reason) { on_failed(label, reason); };

        auto made = runtime_.create_window(window_options(config, options_), std::move(events));
        if (!made) {
            log_.error("the window " + label + " cannot be made: " + made.error());
            if (options_.tell_user) options_.tell_user(made.error());
            if (handlers_.on_disconnect) handlers_.on_disconnect(made.error());
            return;
        }
        auto window = std::make_unique<Window>();
        window->native = std::move(made).value();
        {
            // The handle is copied out here so that native_handle() never has to reach into
            // windows_ from another thread.
            std::lock_guard lock(handles_mutex_);
            handles_[label] = window->native->handle();
        }
        // A window already held under this label is replaced, and its native window destroyed with
        // it.
        windows_[label] = std::move(window);
    });
}

// Takes one message from a page. The label comes from the window's own callback and not from the
// text, so a call is attributed to the window it arrived from. Text that cannot be used is
// dropped, and the page gets no answer to it.
void InProcessView::on_message(const std::string& label, const std::string& text) {
    Window* window = find(label);
    if (window == nullptr) return;
    const Result<json> read = read_json(text);
    if (!read) {
        log_.error("ignored a page message that " + read.error());
        return;
    }
    const json& message = read.value();
    if (!message.is_object()) {
        log_.error("ignored a page message that is not a JSON object");
        return;
    }
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return;
    if (*type == "invoke") {
        std::optional<PageCall> call = parse_page_call(message, label);
        if (!call) {
            log_.error("ignored a malformed page call");
            return;
        }
        // The callback refers to the local call, so it can be used only until this function
        // returns.
        route_page_call(*call, options_.permissions, handlers_, log_,
                        [this, &call](const Answer& answer) {
                            answer_invoke(call->window, call->callback, answer);
                        });
    } else if (*type == "drag") {
        const auto twice = message.find("double");
        // A missing or non-boolean "double" counts as false, a plain drag; the type is tested
        // first because get would throw on other types.
        window->native->begin_drag(twice != message.end() && twice->is_boolean() &&
                                   twice->get<bool>());
    }
}

void InProcessView::on_failed(const std::string& label, const std::string& reason) {
    Window* window = find(label);
    if (window == nullptr) return;
    log_.error("the web view of window " + label + " failed: " + reason);
    // The order matters: reload() is reached only for a page that had been ready and has not been
    // reloaded yet. The count goes up only when the reload was accepted, and a refused one falls
    // through to giving up.
    if (window->ready && window->reloads == 0 && window->native->reload()) {
        ++window->reloads;
        log_.info("reloading the page of window " + label);
        return;
    }
    if (options_.tell_user) {
        options_.tell_user("Tidewick's window stopped working (" + reason +
                           "). Tidewick keeps running in the notification area; choose Show "
                           "there to open the window again.");
    }
    // The window is given up; a Show from the tray starts the view again.
    started_ = false;
    // Called after started_ is cleared. A handler that calls start() from here sets it again, and
    // the opposite order would undo that and leave the new view refusing operations.
    if (handlers_.on_disconnect) handlers_.on_disconnect(reason);
}

// Label and value are copied into the work, since it may run after the caller's are gone. A label
// without a window is passed over silently, still with true returned.
bool InProcessView::window_op(std::string_view label, WindowOp op, const json& value) {
    if (!started_) return false;
    return on_ui([this, label = std::string(label), op, value] {
        Window* window = find(label);
        if (window == nullptr) return;
        platform::WebViewWindow& native = *window->native;
        switch (op) {
            case WindowOp::Show:
                return native.show();
            case WindowOp::Hide:
                return native.hide();
            case WindowOp::Minimize:
                return native.minimize();
            case WindowOp::Unminimize:
                return native.unminimize();
            case WindowOp::Maximize:
                return native.maximize();
            case WindowOp::Unmaximize:
                return native.unmaximize();
            case WindowOp::Focus:
                return native.focus();
            case WindowOp::Close:
                return native.request_close();
            case WindowOp::Destroy:
                // This destroys the native window, so window and native dangle from here on and
                // must not be used; the label is the work's own copy.
                windows_.erase(label);
                {
                    std::lock_guard lock(handles_mutex_);
                    handles_.erase(label);
                }
                // Told once the window is out of both maps and the lock is released, so a handler
                // can ask for its handle, which takes the same mutex, or make a new window under
                // the label.
                if (handlers_.on_window_event) {
                    handlers_.on_window_event(WindowEvent{
                        label, "destroyed",
                        window_event_message(label, platform::WebViewWindowEvent{"destroyed"})});
                }
                return;
            case WindowOp::SetAlwaysOnTop:
                // A value of the wrong type leaves the window as it is, here and in the cases
                // below.
                if (value.is_boolean()) native.set_always_on_top(value.get<bool>());
                return;
            case WindowOp::SetDecorations:
                if (value.is_boolean()) native.set_decorations(value.get<bool>());
                return;
            case WindowOp::SetTitle:
                if (value.is_string()) native.set_title(value.get<std::string>());
                return;
            case WindowOp::SetOpacity:
                // On the window's handle, once the window exists: operations run in order on
                // the UI thread, so one sent after the creation finds the window made.
                if (value.is_number() && options_.set_opacity) {
                    options_.set_opacity(native.handle(), value.get<double>());
                }
                return;
        }
    });
}

// True does not mean the script ran: a window that is missing or not yet ready drops it.
bool InProcessView::run_script(std::string_view label, std::string_view script) {
    if (!started_) return false;
    return on_ui([this, label = std::string(label), script = std::string(script)] {
        if (Window* window = find(label); window != nullptr && window->ready) {
            window->native->execute_script(script);
        }
    });
}

bool InProcessView::answer_invoke(std::string_view label, std::uint64_t callback,
                                  const Answer& answer) {
    if (!started_) return false;
    // The message is turned into text on the calling thread, so the answer need not outlive this
    // call. Readiness is not asked for, as the page being answered was already running when it
    // made the call.
    return on_ui([this, label = std::string(label),
                  text = invoke_result_message(label, callback, answer).dump()] {
        if (Window* window = find(label)) window->native->post_message(text);
    });
}

// Sends an event to one window, or to every ready window when the label is empty. The text is
// built once and shared by them; a window that is not ready misses the event for good.
bool InProcessView::emit(std::string_view label, std::string_view event,
                         const nlohmann::ordered_json& payload) {
    if (!started_) return false;
    return on_ui(
        [this, label = std::string(label), text = emit_message(label, event, payload).dump()] {
            for (auto& [name, window] : windows_) {
                if (!label.empty() && name != label) continue;
                if (window->ready) window->native->post_message(text);
            }
        });
}

bool InProcessView::query(std::string_view label, std::string_view what,
                          std::function<void(Result<json>)> done) {
    if (!started_) {
        done(Error{"the view is not connected"});
        return false;
    }
    // Shared because two places may need it: the queued work, and the line below that reports a
    // refused post. Moved into the work alone, it would be lost to the second.
    auto shared = std::make_shared<std::function<void(Result<json>)>>(std::move(done));
    const bool posted = on_ui([this, label = std::string(label), what = std::string(what), shared] {
        const Window* window = find(label);
        if (window == nullptr) return (*shared)(Error{"there is no window " + label});
        (*shared)(state_value(window->native->state(), what));
    });
    if (!posted) (*shared)(Error{"the view is not connected"});
    return posted;
}

// Can be called from any thread, as it reads only the locked copy. Empty before the window is made
// and after it is destroyed.
std::optional<platform::NativeHandle> InProcessView::native_handle(std::string_view label) const {
    std::lock_guard lock(handles_mutex_);
    const auto it = handles_.find(label);
    if (it == handles_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tw::shell
