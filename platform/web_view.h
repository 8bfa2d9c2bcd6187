// The system web view, in this process: a window of our own whose client area a web view fills,
// showing pages served from memory under one https origin that never leaves the machine.
//
// Threads: a window is made, used and destroyed on the thread that runs the message loop (the
// UI thread); every event below runs there too. Nothing here may be called from another thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/native_window.h"

namespace tw::platform {

struct WebViewSize {
    int width = 0;
    int height = 0;
};

struct WebViewWindowOptions {
    std::string title;
    WebViewSize size;                     // logical pixels (96 dpi), scaled to the monitor's dpi
    std::optional<WebViewSize> min_size;  // clamped to the monitor's work area
    std::optional<WebViewSize> max_size;
    bool visible = false;
    bool decorations = true;
    bool resizable = true;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    // Requests under this origin ("https://tidewick.localhost/") are answered by `resource`.
    std::string origin;
    std::string start_page;       // path on the origin: "index.html"
    std::string document_script;  // runs at document creation, before the page's own scripts
    bool developer_mode = false;  // dev tools, the default context menu, zoom and status bar
};

// The answer to a request on the origin.
struct WebResource {
    int status = 200;
    std::string content_type;
    std::string body;
    // Sent as the Content-Security-Policy header when not empty.
    std::string content_security_policy;
};

// What the window and its web view report.
struct WebViewWindowEvent {
    // "close-requested", "focused", "blurred", "moved", "resized", "minimized", "unminimized",
    // "maximized", "unmaximized", "destroyed"
    std::string name;
    int x = 0;  // "moved": the new position
    int y = 0;
    int width = 0;  // "resized": the new client size
    int height = 0;
};

struct WebViewEvents {
    // The web view is ready and navigating to the start page.
    std::function<void()> ready;
    // A request on the origin: the path (still percent-encoded, no query or fragment).
    std::function<WebResource(const std::string& path)> resource;
    // A message the page posted (its JSON text); only from a document on the origin.
    std::function<void(const std::string& json)> message;
    std::function<void(const WebViewWindowEvent& event)> window_event;
    // A navigation of the main document started (finished = false) or finished.
    std::function<void(bool finished, const std::string& url)> page_load;
    // The page wanted to leave the origin or open a new window: never navigated here.
    std::function<void(const std::string& url)> open_link;
    // The web view cannot go on (it failed to start, or its browser process ended): a readable
    // reason. The window stays; the runtime can make a new one.
    std::function<void(const std::string& reason)> failed;
};

struct WebViewWindowState {
    bool maximized = false;
    bool minimized = false;
    bool visible = false;
    bool focused = false;
    bool decorated = true;
    bool resizable = true;
    bool always_on_top = false;
    std::string title;
    WebViewSize size;  // the client area, physical pixels
    int x = 0;         // the window's outer position
    int y = 0;
    double scale_factor = 1.0;
    std::string url;
};

class WebViewWindow {
  public:
    virtual ~WebViewWindow() = default;
    virtual void show() = 0;  // shows, restores if minimised, brings to the front
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void unminimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void focus() = 0;
    // As the frame's close button: reports "close-requested"; the window stays.
    virtual void request_close() = 0;
    virtual void set_always_on_top(bool on) = 0;
    virtual void set_decorations(bool on) = 0;
    virtual void set_title(const std::string& title) = 0;
    // Starts the system's move of the window from where the pointer is (a title-bar drag), or
    // toggles maximise for a double press.
    virtual void begin_drag(bool double_press) = 0;
    // To the page's message listeners; false when the web view is not ready.
    virtual bool post_message(const std::string& json) = 0;
    virtual bool execute_script(const std::string& script) = 0;
    // Reloads the page (after its renderer died).
    virtual bool reload() = 0;
    virtual WebViewWindowState state() const = 0;
    virtual NativeHandle handle() const = 0;
};

// A loaded runtime.
class WebViewRuntime {
  public:
    virtual ~WebViewRuntime() = default;
    // Creates the window (hidden unless `visible`) and starts its web view; `ready` or `failed`
    // follows from the message loop.
    virtual Result<std::unique_ptr<WebViewWindow>> create_window(
        const WebViewWindowOptions& options, WebViewEvents events) = 0;
    // Where it was found, for the log: "{version} in {folder} ({source})".
    virtual std::string description() const = 0;
};

// Finds and loads the system web view's runtime; its user data goes to
// %LOCALAPPDATA%\{app_folder}\WebView of the user running us. The error is a plain message for
// the user: what is missing, where to get it, and the folder or fault met. Only on Windows.
Result<std::unique_ptr<WebViewRuntime>> load_system_web_view(const std::string& app_folder);

}  // namespace tw::platform
