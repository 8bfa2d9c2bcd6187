// The host's end of the channel to the view: the process that renders our windows' pages. The
// channel listens on loopback and has the view started with the port and a fresh secret in its
// environment. Any local process can connect to that port, so the channel keeps listening, and
// gives every connection a few seconds and a few hundred bytes to prove that it knows the
// secret (shell/handshake.h), until one has: that one is the view, the listener closes, and from
// then on the connection carries the messages of shell/protocol.h both ways.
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
#include <vector>

#include <nlohmann/json.hpp>

#include "core/commands.h"
#include "core/result.h"
#include "platform/socket.h"
#include "shell/allow_list.h"
#include "shell/app_config.h"
#include "shell/assets.h"
#include "shell/diagnostic_log.h"
#include "shell/protocol.h"
#include "shell/view.h"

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

struct ViewChannelOptions {
    // For messages after the handshake; before it, handshake::kMaxBytes in all.
    std::size_t max_message_bytes = std::size_t{16} << 20;
    // For the view to connect and prove itself, from start().
    std::chrono::milliseconds connect_timeout{30000};
    // For each connection to prove itself, from its arrival.
    std::chrono::milliseconds handshake_timeout{5000};
    // Connections allowed to be proving themselves at once; one more is closed on arrival.
    std::size_t max_pending_connections = 16;
    std::span<const PagePermissions> permissions = builtin_permissions();
};

class ViewChannel final : public View {
  public:
    ViewChannel(ViewLauncher& launcher, ViewHandlers handlers, DiagnosticLog& log,
                ViewChannelOptions options = {});
    ~ViewChannel() override;
    ViewChannel(const ViewChannel&) = delete;
    ViewChannel& operator=(const ViewChannel&) = delete;

    // Starts a view: drops any current one, listens on a new port with a new secret and has the
    // launcher start the view. Returns once the view is launched, not connected; on_connected
    // follows. Also the way back after the view died.
    Result<bool> start() override;
    // Tells the view to quit, closes the channel and ends the view.
    void stop() override;

    bool connected() const override { return connected_.load(); }

    // Each returns false when no view is connected or the message could not be sent.
    bool create_window(const WindowConfig& window) override;
    bool window_op(std::string_view window, WindowOp op,
                   const nlohmann::json& value = nullptr) override;
    bool run_script(std::string_view window, std::string_view script) override;
    bool answer_invoke(std::string_view window, std::uint64_t callback,
                       const Answer& answer) override;
    // To one window's page, or to every page when `window` is empty.
    bool emit(std::string_view window, std::string_view event,
              const nlohmann::ordered_json& payload) override;
    // Asks the view for a window's state ("maximized", "minimized", "visible", "focused",
    // "decorated", "title", "size", "position", "scale-factor", ...). `done` runs exactly once
    // with the value or an error: on the reader thread, or here when nothing could be sent
    // (then the result is false).
    bool query(std::string_view window, std::string_view what,
               std::function<void(Result<nlohmann::json>)> done) override;
    // Any message of the protocol.
    bool send(const nlohmann::json& message);

  private:
    bool send_framed(const std::string& bytes);
    struct Session;
    void run(std::shared_ptr<Session> session);
    void serve(Session& session, std::optional<std::string>& failure);
    bool await_view(Session& session, protocol::LineReader& reader, std::vector<std::string>& lines,
                    std::optional<std::string>& failure);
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
