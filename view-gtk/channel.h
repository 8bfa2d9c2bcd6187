// The view's end of the channel: one loopback connection to the host, read from the GLib main
// loop, newline-delimited JSON both ways.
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

    // Connects to 127.0.0.1:port and sends the hello with the secret.
    bool open(int port, const std::string& secret, std::string& error);
    // Starts reading on the main loop; every message goes to `on_message`, in order.
    void watch(MessageHandler on_message, ClosedHandler on_closed);
    // Writes one message; on failure the channel is closed.
    void send(const nlohmann::json& message);

  private:
    static gboolean on_readable(GIOChannel* source, GIOCondition condition, gpointer self);
    void close(const std::string& reason);

    int fd_ = -1;
    guint watch_ = 0;
    std::string pending_;
    MessageHandler on_message_;
    ClosedHandler on_closed_;
};

}  // namespace view
