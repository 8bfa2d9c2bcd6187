// The host's end of the channel to the view: the process that renders our windows' pages. The
// channel listens on loopback, has the view started with the port and a fresh secret in its
// environment, accepts exactly one connection whose first message carries that secret, and
// from then on carries the messages of shell/protocol.h both ways.
//
// Threads: every handler runs on the channel's own reader thread, one message at a time; a
// handler that must touch windows or the event loop posts the work to the main thread. Sends
// may come from any thread. Never call start() or stop() from inside a handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/commands.h"
#include "core/result.h"
#include "platform/socket.h"
#include "shell/allow_list.h"
#include "shell/app_config.h"
#include "shell/assets.h"
#include "shell/diagnostic_log.h"

namespace tw::shell {

// Where the view finds the channel.
struct ViewEndpoint {
    std::uint16_t port = 0;
    std::string secret_hex;  // 64 hex digits
};

// Starts the view program. The real one starts a process; tests connect a socket of their own.
class ViewLauncher {
  public:
    virtual ~ViewLauncher() = default;
    virtual Result<bool> launch(const ViewEndpoint& endpoint) = 0;
    // Ends a view this launcher started, if it still runs.
    virtual void stop() = 0;
};

// Starts `tidewick-view` (or another program) with the endpoint in its environment only.
class ProcessViewLauncher final : public ViewLauncher {
  public:
    explicit ProcessViewLauncher(std::string program);
    ~ProcessViewLauncher() override;
    Result<bool> launch(const ViewEndpoint& endpoint) override;
    void stop() override;

    // "tidewick-view" in the folder of our own executable.
    static Result<std::string> program_beside_executable();

  private:
    struct Child;
    std::string program_;
    std::unique_ptr<Child> child_;
};

// A call from a page: a program command or a shell operation ("window:minimize"), already
// checked against the allow-list. Answer it exactly once with ViewChannel::answer_invoke.
// "event:listen" and "event:unlisten" never come here: the channel answers them itself.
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
    // The view is connected and authenticated: create the windows now (again, after a restart).
    std::function<void()> on_connected;
    std::function<void(const PageCall&)> on_invoke;
    // Answers a request on the app origin; a failure answers 404. Unset: the embedded assets.
    std::function<Result<AssetResponse>(const AssetRequest&)> on_asset;
    std::function<void(const WindowEvent&)> on_window_event;
    std::function<void(const PageLoad&)> on_page_load;
    // A link the page wanted to follow ("http:", "https:", "mailto:", "tel:").
    std::function<void(const std::string& window, const std::string& url)> on_open_link;
    // The connection ended (the view died, broke the protocol or never came), or the view
    // never connected. Not called after stop().
    std::function<void(const std::string& reason)> on_disconnect;
};

struct ViewChannelOptions {
    std::size_t max_message_bytes = std::size_t{16} << 20;
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds hello_timeout{10000};
    std::span<const PagePermissions> permissions = builtin_permissions();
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

class ViewChannel {
  public:
    ViewChannel(ViewLauncher& launcher, ViewHandlers handlers, DiagnosticLog& log,
                ViewChannelOptions options = {});
    ~ViewChannel();
    ViewChannel(const ViewChannel&) = delete;
    ViewChannel& operator=(const ViewChannel&) = delete;

    // Starts a view: drops any current one, listens on a new port with a new secret and has the
    // launcher start the view. Returns once the view is launched, not connected; on_connected
    // follows. Also the way back after the view died.
    Result<bool> start();
    // Tells the view to quit, closes the channel and ends the view.
    void stop();

    bool connected() const { return connected_.load(); }

    // Each returns false when no view is connected or the message could not be sent.
    bool create_window(const WindowConfig& window);
    bool window_op(std::string_view window, WindowOp op, const nlohmann::json& value = nullptr);
    bool run_script(std::string_view window, std::string_view script);
    bool answer_invoke(std::string_view window, std::uint64_t callback, const Answer& answer);
    // To one window's page, or to every page when `window` is empty.
    bool emit(std::string_view window, std::string_view event,
              const nlohmann::ordered_json& payload);
    // Asks the view for a window's state ("maximized", "minimized", "visible", "focused",
    // "decorated", "title", "size", "position", "scale-factor", ...). `done` runs exactly once
    // with the value or an error: on the reader thread, or here when nothing could be sent
    // (then the result is false).
    bool query(std::string_view window, std::string_view what,
               std::function<void(Result<nlohmann::json>)> done);
    // Any message of the protocol.
    bool send(const nlohmann::json& message);

  private:
    bool send_framed(const std::string& bytes);
    struct Session;
    void run(std::shared_ptr<Session> session);
    void serve(Session& session, std::optional<std::string>& failure);
    bool handle(const nlohmann::json& message);
    void finish(Session& session, const std::string& reason);
    void close_session();

    ViewLauncher& launcher_;
    ViewHandlers handlers_;
    DiagnosticLog& log_;
    ViewChannelOptions options_;

    std::mutex send_mutex_;  // guards connection_ and every write on it
    platform::Socket connection_;
    std::atomic<bool> connected_{false};
    std::shared_ptr<Session> session_;
    std::thread reader_;

    std::mutex queries_mutex_;
    std::uint64_t next_query_ = 1;
    std::map<std::uint64_t, std::function<void(Result<nlohmann::json>)>> queries_;
};

}  // namespace tw::shell
