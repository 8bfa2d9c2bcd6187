/*
 * Loopback TCP over IPv4 for the Socket type: listening, connecting, waiting and moving bytes. A
 * listener picks its own port, which the connecting side must be told. Failures come back as an
 * Error built from errno, and sockets opened here are closed on the way out by their owner. Calls
 * interrupted by a signal are repeated when they move bytes or accept, while the waits return
 * early as if time had run out.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/socket.h"

namespace tw::platform {

namespace {

// Must run before another call can change errno; in a return statement it does, since local
// sockets are closed only after the result is built.
Error os_failure(const char* call) {
    return Error{std::string(call) + " failed: " + std::strerror(errno)};
}

int fd(const Socket& socket) {
    return static_cast<int>(socket.native());
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Socket new_stream_socket() {
    return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

}  // namespace

// Marking the handle as none makes a second reset harmless.
void Socket::reset() {
    if (valid()) ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

Result<Listener> listen_loopback() {
    Socket socket = new_stream_socket();
    if (!socket.valid()) return os_failure("socket");
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    sockaddr_in address = loopback(0);
    if (::bind(fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return os_failure("bind");
    }
    if (::listen(fd(socket), 4) != 0) return os_failure("listen");
    socklen_t length = sizeof address;
    if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return os_failure("getsockname");
    }
    return Listener{std::move(socket), ntohs(address.sin_port)};
}

Result<Socket> accept_connection(const Socket& listener) {
    int accepted;
    do {
        accepted = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) return os_failure("accept");
    // Owned at once, so the descriptor cannot leak from here on.
    Socket socket(accepted);
    // Sends small writes without delay. The result is ignored because the connection works without
    // it.
    int on = 1;
    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

Result<Socket> connect_loopback(std::uint16_t port) {
    Socket socket = new_stream_socket();
    if (!socket.valid()) return os_failure("socket");
    sockaddr_in address = loopback(port);
    if (::connect(fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return os_failure("connect");
    }
    return socket;
}

Result<ConnectionPorts> connection_ports(const Socket& socket) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return os_failure("getsockname");
    }
    // The call above wrote the address size it used into length, so it is set afresh.
    length = sizeof peer;
    if (::getpeername(fd(socket), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return os_failure("getpeername");
    }
    return ConnectionPorts{ntohs(local.sin_port), ntohs(peer.sin_port)};
}

Result<std::vector<std::size_t>> wait_any_readable(std::span<const Socket* const> sockets,
                                                   int timeout_ms) {
    if (sockets.size() > kMaxWaitSockets) return Error{"too many sockets to wait on"};
    std::vector<pollfd> entries;
    entries.reserve(sockets.size());
    // Entries keep the order of the sockets, so an index in the result is an index into the
    // caller's span.
    for (const Socket* socket : sockets) entries.push_back(pollfd{fd(*socket), POLLIN, 0});
    int ready = ::poll(entries.data(), entries.size(), timeout_ms);
    std::vector<std::size_t> readable;
    if (ready < 0) {
        // An empty list means a timeout or a signal; the caller cannot tell which and has to be
        // ready to wait again.
        if (errno == EINTR) return readable;
        return os_failure("poll");
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // poll also reports hang-ups and errors, though only POLLIN was asked for. They count as
        // readable, so that the next receive brings them to light: if the second of three sockets
        // hangs up, the result is {1}.
        if (entries[i].revents != 0) readable.push_back(i);
    }
    return readable;
}

Result<Readiness> wait_readable(const Socket& socket, int timeout_ms) {
    pollfd entry{fd(socket), POLLIN, 0};
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0) {
        if (errno == EINTR) return Readiness::TimedOut;
        return os_failure("poll");
    }
    return ready == 0 ? Readiness::TimedOut : Readiness::Readable;
}

Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t capacity) {
    ssize_t received;
    do {
        received = ::recv(fd(socket), buffer, capacity, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return os_failure("recv");
    // With a capacity above zero, 0 means that the peer has finished sending.
    return static_cast<std::size_t>(received);
}

Result<bool> send_all(const Socket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process.
        ssize_t sent = ::send(fd(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return os_failure("send");
        }
        // send may take only part: if 4 of 10 bytes went out, the next round offers the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace tw::platform
