// Loopback TCP streams: the narrow seam under the view channel. Only 127.0.0.1 is ever bound or
// dialled. Every call is blocking except wait_readable(), which bounds the wait so that a reader
// thread can look at its stop flag between waits instead of being torn out of a blocked call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tw::platform {

// Owns one socket; closes it when it goes.
class Socket {
  public:
    Socket() = default;
    explicit Socket(std::intptr_t handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, kNone);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    bool valid() const { return handle_ != kNone; }
    std::intptr_t native() const { return handle_; }
    void reset();

    static constexpr std::intptr_t kNone = -1;

  private:
    std::intptr_t handle_ = kNone;
};

struct Listener {
    Socket socket;
    std::uint16_t port = 0;
};

// Binds 127.0.0.1 on a port the system picks and listens.
Result<Listener> listen_loopback();

// Takes the next pending connection of a listener.
Result<Socket> accept_connection(const Socket& listener);

// Dials 127.0.0.1:port.
Result<Socket> connect_loopback(std::uint16_t port);

// The two ports of a connection as this end sees them: its own and the other end's.
struct ConnectionPorts {
    std::uint16_t local = 0;
    std::uint16_t peer = 0;
};
Result<ConnectionPorts> connection_ports(const Socket& socket);

enum class Readiness { Readable, TimedOut };
// Waits at most `timeout_ms` for the socket to have bytes, a peer close or a pending connection.
Result<Readiness> wait_readable(const Socket& socket, int timeout_ms);

// The same over several sockets at once (at most 64): the positions in `sockets` of those that
// are readable, none when the wait timed out.
inline constexpr std::size_t kMaxWaitSockets = 64;
Result<std::vector<std::size_t>> wait_any_readable(std::span<const Socket* const> sockets,
                                                   int timeout_ms);

// Reads what is there, up to `capacity` bytes; 0 means the peer closed the stream.
Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t capacity);

// Writes every byte or fails.
Result<bool> send_all(const Socket& socket, std::string_view bytes);

}  // namespace tw::platform
