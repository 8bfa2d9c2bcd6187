#include "channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace view {

namespace {
// The host's bound: an asset travels in one message.
constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;
}  // namespace

Channel::~Channel() {
    if (watch_ != 0) g_source_remove(watch_);
    if (fd_ >= 0) ::close(fd_);
}

bool Channel::open(int port, const std::string& secret, std::string& error) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = std::string("connect: ") + std::strerror(errno);
        return false;
    }
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    send({{"type", "hello"}, {"secret", secret}, {"protocol", 1}});
    return fd_ >= 0;
}

void Channel::watch(MessageHandler on_message, ClosedHandler on_closed) {
    on_message_ = std::move(on_message);
    on_closed_ = std::move(on_closed);
    GIOChannel* io = g_io_channel_unix_new(fd_);
    watch_ = g_io_add_watch(io, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                            &Channel::on_readable, this);
    g_io_channel_unref(io);
}

gboolean Channel::on_readable(GIOChannel*, GIOCondition, gpointer data) {
    auto* self = static_cast<Channel*>(data);
    char buffer[65536];
    ssize_t got = ::recv(self->fd_, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
    if (got <= 0) {
        self->watch_ = 0;
        self->close(got == 0 ? "the host closed the channel" : std::strerror(errno));
        return G_SOURCE_REMOVE;
    }
    self->pending_.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t newline; (newline = self->pending_.find('\n', start)) != std::string::npos;
         start = newline + 1) {
        auto message = nlohmann::json::parse(self->pending_.begin() + static_cast<long>(start),
                                             self->pending_.begin() + static_cast<long>(newline),
                                             nullptr, false);
        if (message.is_discarded() || !message.is_object()) {
            self->watch_ = 0;
            self->close("a malformed message from the host");
            return G_SOURCE_REMOVE;
        }
        self->on_message_(message);
        if (self->fd_ < 0) return G_SOURCE_REMOVE;
    }
    self->pending_.erase(0, start);
    if (self->pending_.size() > kMaxMessageBytes) {
        self->watch_ = 0;
        self->close("a message from the host is too long");
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void Channel::send(const nlohmann::json& message) {
    if (fd_ < 0) return;
    std::string bytes = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    bytes.push_back('\n');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            close(std::string("send: ") + std::strerror(errno));
            return;
        }
        done += static_cast<std::size_t>(sent);
    }
}

void Channel::close(const std::string& reason) {
    if (fd_ < 0) return;
    if (watch_ != 0) g_source_remove(watch_);
    watch_ = 0;
    ::close(fd_);
    fd_ = -1;
    if (on_closed_) on_closed_(reason);
}

}  // namespace view
