// The view's end of the channel: one loopback connection to the host, opened with the mutual
// proof of view-gtk/handshake.h, then read from the GLib main loop, newline-delimited JSON both
// ways.
#pragma once

#include <glib.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace view {

class Channel {
  public:
    using MessageHandler = std::function<void(const nlohmann::json&)>;
    using ClosedHandler = std::function<void(const std::string& reason)>;

    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel();

    // Connects to 127.0.0.1:port and opens the channel: the hello with a fresh nonce, the host's
    // proof checked, then the view's own. False, with the reason, when the host does not prove
    // that it knows the secret (64 hex digits); the view has then sent nothing that depends on
    // it. Waits at most `handshake_ms` for the host's answer.
    bool open(int port, const std::string& secret_hex, std::string& error,
              int handshake_ms = 10000);
    // Starts reading on the main loop; every message goes to `on_message`, in order.
    void watch(MessageHandler on_message, ClosedHandler on_closed);
    // Writes one message; on failure the channel is closed.
    void send(const nlohmann::json& message);

  private:
    static gboolean on_readable(GIOChannel* source, GIOCondition condition, gpointer self);
    void close(const std::string& reason);
    bool write_all(const std::string& bytes);
    // The next line from the host, without its "\n", within `timeout_ms` and `max_bytes`.
    bool read_line(std::string& line, int timeout_ms, std::size_t max_bytes, std::string& error);

    int fd_ = -1;
    guint watch_ = 0;
    std::string pending_;
    MessageHandler on_message_;
    ClosedHandler on_closed_;
};

}  // namespace view
