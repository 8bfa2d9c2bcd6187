// The view: what draws the windows' pages and reports what happens to them. The host speaks to
// it in the messages of shell/README.md and never knows which one it has — the view process on
// the loopback channel (view_channel.h) or the system web view inside this process
// (in_process_view.h).
//
// Threads: handlers run one at a time, in the order things happened, on the view's own thread
// (the channel's reader, or the UI thread for the in-process view); a handler that must touch
// windows or the event loop posts the work to the main thread. Sends may come from any thread.
// Never call start() or stop() from inside a handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/commands.h"
#include "core/result.h"
#include "platform/native_window.h"
#include "shell/allow_list.h"
#include "shell/app_config.h"
#include "shell/assets.h"
#include "shell/diagnostic_log.h"

namespace tw::shell {

// A call from a page: a program command or a shell operation ("window:minimize"), already
// checked against the allow-list. Answer it exactly once with View::answer_invoke.
// "event:listen" and "event:unlisten" never come here: the view answers them itself.
struct PageCall {
    std::string window;
    std::uint64_t callback = 0;
    std::string command;
    nlohmann::json args;  // an object
};

struct AssetRequest {
    std::string window;
    std::string path;  // the URI's path on the app origin, not yet decoded
};

struct WindowEvent {
    std::string window;
    // "close-requested", "focused", "blurred", "moved", "resized", "minimized",
    // "unminimized", "maximized", "unmaximized", "destroyed"
    std::string event;
    nlohmann::json message;  // the whole message, for the event's own fields
};

enum class LoadPhase { Started, Finished };

struct PageLoad {
    std::string window;
    LoadPhase phase = LoadPhase::Started;
    std::string url;
};

struct ViewHandlers {
    // The view is ready: create the windows now (again, after a restart).
    std::function<void()> on_connected;
    std::function<void(const PageCall&)> on_invoke;
    // Answers a request on the app origin; a failure answers 404. Unset: the embedded assets.
    std::function<Result<AssetResponse>(const AssetRequest&)> on_asset;
    std::function<void(const WindowEvent&)> on_window_event;
    std::function<void(const PageLoad&)> on_page_load;
    // A link the page wanted to follow ("http:", "https:", "mailto:", "tel:").
    std::function<void(const std::string& window, const std::string& url)> on_open_link;
    // The view ended (it died, broke the protocol or never came). Not called after stop().
    std::function<void(const std::string& reason)> on_disconnect;
};

enum class WindowOp {
    Show,
    Hide,
    Minimize,
    Unminimize,
    Maximize,
    Unmaximize,
    Focus,
    Close,  // a close request, as from the frame's button: the view answers "close-requested"
    Destroy,
    SetAlwaysOnTop,  // value: bool
    SetOpacity,      // value: number 0..1
    SetDecorations,  // value: bool
    SetTitle,        // value: string
};

std::string_view window_op_name(WindowOp op);

class View {
  public:
    virtual ~View() = default;

    // Starts the view: drops any current one and begins a new one. on_connected follows once it
    // is ready. Also the way back after the view died.
    virtual Result<bool> start() = 0;
    // Ends the view and every window it shows.
    virtual void stop() = 0;
    virtual bool connected() const = 0;

    // Each returns false when no view is connected or the message could not be sent.
    virtual bool create_window(const WindowConfig& window) = 0;
    virtual bool window_op(std::string_view window, WindowOp op,
                           const nlohmann::json& value = nullptr) = 0;
    virtual bool run_script(std::string_view window, std::string_view script) = 0;
    virtual bool answer_invoke(std::string_view window, std::uint64_t callback,
                               const Answer& answer) = 0;
    // To one window's page, or to every page when `window` is empty.
    virtual bool emit(std::string_view window, std::string_view event,
                      const nlohmann::ordered_json& payload) = 0;
    // Asks for a window's state ("maximized", "minimized", "visible", "focused", "decorated",
    // "title", "size", "position", "scale-factor", ...). `done` runs exactly once with the
    // value or an error; the result is false when nothing could be asked.
    virtual bool query(std::string_view window, std::string_view what,
                       std::function<void(Result<nlohmann::json>)> done) = 0;

    // The window's own handle, when the view draws into a window of this process.
    virtual std::optional<platform::NativeHandle> native_handle(std::string_view) const {
        return std::nullopt;
    }
};

// Which view draws the windows: the system web view in this process, or tidewick-view (GTK)
// beside the executable, over the loopback channel.
enum class ViewKind { SystemWebView, Gtk };

// TIDEWICK_VIEW ("webview" or "gtk") decides when set; otherwise the GTK view under Wine and the
// system web view on Windows. Any other value of the variable is an error.
Result<ViewKind> choose_view(const char* override_value, bool under_wine);

// Makes the view, with the handlers it reports to.
using ViewFactory = std::function<std::unique_ptr<View>(ViewHandlers handlers)>;

// A page's "invoke" message, as both views receive it. Null when a field is missing or of the
// wrong type.
std::optional<PageCall> parse_page_call(const nlohmann::json& message, std::string window);

// What every view does with a page call: a call the allow-list refuses is answered with the
// refusal (and logged); "event:listen"/"event:unlisten" are answered at once, since listeners
// live in the page; everything else goes to on_invoke.
void route_page_call(const PageCall& call, std::span<const PagePermissions> permissions,
                     const ViewHandlers& handlers, DiagnosticLog& log,
                     const std::function<void(const Answer&)>& answer);

// The messages a view sends the page in answer to a call and for an event, as JSON.
nlohmann::ordered_json invoke_result_message(std::string_view window, std::uint64_t callback,
                                             const Answer& answer);
nlohmann::ordered_json emit_message(std::string_view window, std::string_view event,
                                    const nlohmann::ordered_json& payload);

}  // namespace tw::shell
