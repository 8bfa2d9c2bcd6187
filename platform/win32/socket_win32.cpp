// Winsock must come before <windows.h>, which would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/socket.h"

namespace tw::platform {

namespace {

// Winsock wants one WSAStartup per process before any call; it is never torn down, since
// sockets may live until the process ends.
bool winsock_ready() {
    // The initialiser runs once, even with several threads calling. A failed start is remembered
    // too, so later calls do not try again.
    static const bool ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

Error os_failure(const char* call) {
    // Read first, before building the text can make other system calls that replace the code.
    int code = WSAGetLastError();
    return Error{std::string(call) +
                 " failed: " + format_os_error(static_cast<std::uint32_t>(code))};
}

SOCKET handle(const Socket& socket) {
    return static_cast<SOCKET>(socket.native());
}

// Port and address are stored in network byte order. The loopback address keeps the traffic on
// this machine.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Socket new_stream_socket() {
    // Not inheritable, so that a child we start never holds the view's connection open.
    SOCKET raw = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return raw == INVALID_SOCKET ? Socket() : Socket(static_cast<std::intptr_t>(raw));
}

}  // namespace

void Socket::reset() {
    if (valid()) closesocket(static_cast<SOCKET>(handle_));
    // Marks the socket as empty, so a second reset does not close a handle value that may since
    // have been given to another socket.
    handle_ = kNone;
}

// Returns the listening socket together with its port, which the caller needs because it cannot
// choose one.
Result<Listener> listen_loopback() {
    if (!winsock_ready()) return Error{"Winsock could not be started"};
    Socket socket = new_stream_socket();
    if (!socket.valid()) return os_failure("socket");
    // No other process may bind the same port while we listen on it.
    BOOL exclusive = TRUE;
    setsockopt(handle(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    sockaddr_in address = loopback(0);
    if (bind(handle(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return os_failure("bind");
    }
    if (listen(handle(socket), 4) != 0) return os_failure("listen");
    int length = sizeof address;
    if (getsockname(handle(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return os_failure("getsockname");
    }
    return Listener{std::move(socket), ntohs(address.sin_port)};
}

Result<Socket> accept_connection(const Socket& listener) {
    SOCKET raw = accept(handle(listener), nullptr, nullptr);
    if (raw == INVALID_SOCKET) return os_failure("accept");
    Socket socket(static_cast<std::intptr_t>(raw));
    // accept takes no flag for this, so inheritance is switched off afterwards, to match the
    // sockets made by new_stream_socket.
    SetHandleInformation(reinterpret_cast<HANDLE>(raw), HANDLE_FLAG_INHERIT, 0);
    BOOL on = TRUE;
    // Sends small writes at once instead of holding them back to be joined with later ones.
    setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return socket;
}

Result<Socket> connect_loopback(std::uint16_t port) {
    if (!winsock_ready()) return Error{"Winsock could not be started"};
    Socket socket = new_stream_socket();
    if (!socket.valid()) return os_failure("socket");
    sockaddr_in address = loopback(port);
    if (connect(handle(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return os_failure("connect");
    }
    return socket;
}

Result<ConnectionPorts> connection_ports(const Socket& socket) {
    sockaddr_in local{};
    sockaddr_in peer{};
    int length = sizeof local;
    if (getsockname(handle(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return os_failure("getsockname");
    }
    // The length is both input and output, so it is set again before the second call.
    length = sizeof peer;
    if (getpeername(handle(socket), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return os_failure("getpeername");
    }
    return ConnectionPorts{ntohs(local.sin_port), ntohs(peer.sin_port)};
}

// Returns positions in the given span, in ascending order; an empty result means the time ran out.
// An empty span ends in a select error, since Winsock refuses a set without sockets.
Result<std::vector<std::size_t>> wait_any_readable(std::span<const Socket* const> sockets,
                                                   int timeout_ms) {
    // An fd_set holds FD_SETSIZE sockets (64 unless raised), whatever their handle values.
    static_assert(kMaxWaitSockets <= FD_SETSIZE);
    if (sockets.size() > kMaxWaitSockets) return Error{"too many sockets to wait on"};
    fd_set readable;
    FD_ZERO(&readable);
    for (const Socket* socket : sockets) FD_SET(handle(*socket), &readable);
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int ready = select(0, &readable, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) return os_failure("select");
    std::vector<std::size_t> found;
    // select has rewritten the set to hold only the ready sockets, so membership now means
    // readable.
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (FD_ISSET(handle(*sockets[i]), &readable)) found.push_back(i);
    }
    return found;
}

// Readable also covers a connection the peer has closed; receive_some then returns 0.
Result<Readiness> wait_readable(const Socket& socket, int timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(handle(socket), &readable);
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int ready = select(0, &readable, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) return os_failure("select");
    return ready == 0 ? Readiness::TimedOut : Readiness::Readable;
}

Result<std::size_t> receive_some(const Socket& socket, char* buffer, std::size_t capacity) {
    // recv takes an int, so one call asks for at most 1 MiB (1048576 bytes); a larger capacity is
    // cut rather than overflowing.
    int wanted = capacity > 1 << 20 ? 1 << 20 : static_cast<int>(capacity);
    int received = recv(handle(socket), buffer, wanted, 0);
    if (received == SOCKET_ERROR) return os_failure("recv");
    // Zero means the peer has closed its side in an orderly way, provided capacity was not zero.
    return static_cast<std::size_t>(received);
}

// Loops because send may accept fewer bytes than offered. If each chunk is taken whole, 2.5 MiB
// goes out as 1, 1 and 0.5 MiB. After an error, part of the data may already have been sent. Empty
// input succeeds without a call.
Result<bool> send_all(const Socket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        int chunk = bytes.size() > 1 << 20 ? 1 << 20 : static_cast<int>(bytes.size());
        int sent = send(handle(socket), bytes.data(), chunk, 0);
        if (sent == SOCKET_ERROR) return os_failure("send");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace tw::platform
