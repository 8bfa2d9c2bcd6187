/*
 * Connects to the host on loopback, has both ends prove that they know the secret, and then
 * carries one JSON object per line. Opening blocks the caller; afterwards the GLib main loop
 * drives the reading, while writing still blocks. Both phases collect received bytes in pending_
 * and cut lines from its front, so bytes that arrive behind the challenge are kept for the message
 * phase. open has to succeed before watch is called. A negative fd_ marks the channel as closed,
 * and failures after opening end in close, which passes the reason to the closed handler.
 */
#include "channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/json_read.h"
#include "handshake.h"

namespace view {

namespace {
// The host's bound: an asset travels in one message.
constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;
// The host's challenge is about two hundred bytes.
constexpr std::size_t kMaxChallengeBytes = 512;
constexpr int kProtocol = 2;

// A missing member and one of another type both read as "", which the checks in open then turn
// away.
std::string text_member(const nlohmann::json& message, const char* key) {
    const auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

Channel::~Channel() {
    // The source holds a bare pointer to this object, so it has to go first. Unlike close, this
    // calls no closed handler.
    if (watch_ != 0) g_source_remove(watch_);
    if (fd_ >= 0) ::close(fd_);
}

bool Channel::open(int port, const std::string& secret_hex, std::string& error, int handshake_ms) {
    // Takes the reason by value: one caller passes error itself, and the strerror texts are built
    // before ::close can change errno.
    auto fail = [&](std::string reason) {
        error = std::move(reason);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    };
    const std::optional<std::string> secret = secret_from_hex(secret_hex);
    if (!secret) return fail("the secret is not 64 hex digits");

    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail(std::string("connect: ") + std::strerror(errno));
    }
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The ports as this end sees them: the host's is the peer's, the view's is our own.
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return fail(std::string("getsockname: ") + std::strerror(errno));
    }
    length = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return fail(std::string("getpeername: ") + std::strerror(errno));
    }
    const std::uint16_t host_port = ntohs(peer.sin_port);
    const std::uint16_t view_port = ntohs(local.sin_port);

    const std::string nonce = fresh_nonce();
    if (nonce.empty()) return fail("no random nonce");
    nlohmann::json hello{{"type", "hello"}, {"protocol", kProtocol}, {"nonce", nonce}};
    if (!write_all(hello.dump() + "\n")) return fail(std::string("send: ") + std::strerror(errno));

    std::string line;
    if (!read_line(line, handshake_ms, kMaxChallengeBytes, error)) return fail(error);
    const tw::Result<nlohmann::json> read = tw::read_json(line);
    if (!read || !read.value().is_object() || text_member(read.value(), "type") != "challenge") {
        return fail("the host did not answer with a challenge");
    }
    const nlohmann::json& challenge = read.value();
    const auto version = challenge.find("protocol");
    // Compared as JSON: the number 2 matches, the text "2" does not.
    if (version == challenge.end() || *version != kProtocol) {
        return fail("the host speaks another protocol");
    }
    const std::string host_nonce = text_member(challenge, "nonce");
    // The nonce goes into the HMAC input, so its form is checked first.
    if (!is_hex256(host_nonce)) return fail("the host's challenge has no valid nonce");
    const std::string expected =
        proof(*secret, Role::Host, nonce, host_nonce, host_port, view_port);
    // Has to come before the comparison: a challenge without a proof reads as "", and two empty
    // texts compare equal.
    if (expected.empty()) return fail("HMAC-SHA256 failed");
    if (!constant_time_equal(text_member(challenge, "proof"), expected)) {
        return fail("the host could not prove that it knows the secret");
    }
    const std::string mine = proof(*secret, Role::View, nonce, host_nonce, host_port, view_port);
    if (mine.empty()) return fail("HMAC-SHA256 failed");
    if (!write_all(nlohmann::json{{"type", "proof"}, {"proof", mine}}.dump() + "\n")) {
        return fail(std::string("send: ") + std::strerror(errno));
    }
    return true;
}

// Tries pending_ first and reads from the socket while it holds no newline. Bytes behind the
// newline stay there for on_readable.
bool Channel::read_line(std::string& line, int timeout_ms, std::size_t max_bytes,
                        std::string& error) {
    using Clock = std::chrono::steady_clock;
    // One deadline for the whole line: the time left is worked out anew before each poll, so a
    // host that sends byte by byte does not stretch it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (const std::size_t newline = pending_.find('\n'); newline != std::string::npos) {
            line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        // Checked when pending_ has no newline. With a bound of 512, 511 bytes still allow one
        // more read of up to 512, so pending_ holds at most 1023.
        if (pending_.size() >= max_bytes) {
            error = "the host's answer is too long";
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions, so less than a millisecond counts as none. This also keeps a
        // negative timeout, which means no limit, away from poll.
        if (left.count() <= 0) {
            error = "the host did not answer in time";
            return false;
        }
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (ready <= 0) continue;
        char buffer[1024];
        const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, max_bytes), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = got == 0 ? "the host closed the channel" : std::strerror(errno);
            return false;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

void Channel::watch(MessageHandler on_message, ClosedHandler on_closed) {
    on_message_ = std::move(on_message);
    on_closed_ = std::move(on_closed);
    GIOChannel* io = g_io_channel_unix_new(fd_);
    watch_ = g_io_add_watch(io, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                            &Channel::on_readable, this);
    // The watch has its own reference, and dropping this one does not close fd_, which stays with
    // the Channel.
    g_io_channel_unref(io);
}

// Reads once per call; data left in the socket makes the main loop call again. G_SOURCE_REMOVE
// already ends the watch, so watch_ is zeroed before close, which would otherwise remove the same
// source.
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
    // Lines are cut out by offset and pending_ is shortened once, after the loop. With two lines
    // of 3 bytes and 5 bytes of a third, start goes 0, 3, 6 and the last 5 bytes wait for the next
    // read.
    for (std::size_t newline; (newline = self->pending_.find('\n', start)) != std::string::npos;
         start = newline + 1) {
        const std::string_view line(self->pending_.data() + start, newline - start);
        const tw::Result<nlohmann::json> message = tw::read_json(line);
        if (!message || !message.value().is_object()) {
            self->watch_ = 0;
            self->close(message ? "a message from the host that is not a JSON object"
                                : "a message from the host that " + message.error());
            return G_SOURCE_REMOVE;
        }
        self->on_message_(message.value());
        // The handler may have closed the channel, for instance by a send that failed; the
        // remaining lines are then not delivered.
        if (self->fd_ < 0) return G_SOURCE_REMOVE;
    }
    self->pending_.erase(0, start);
    // Measured after the complete lines are gone, so it bounds the unfinished one.
    if (self->pending_.size() > kMaxMessageBytes) {
        self->watch_ = 0;
        self->close("a message from the host is too long");
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

bool Channel::write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The kernel may take part of the bytes, so the loop goes on from done. MSG_NOSIGNAL makes
        // a closed peer an EPIPE error instead of a SIGPIPE that would end the process.
        ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

void Channel::send(const nlohmann::json& message) {
    if (fd_ < 0) return;
    // Invalid UTF-8 is replaced instead of making dump throw. Line breaks inside strings are
    // escaped, so the newline added next is the one that ends the message.
    std::string bytes = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    bytes.push_back('\n');
    if (!write_all(bytes)) close(std::string("send: ") + std::strerror(errno));
}

void Channel::close(const std::string& reason) {
    if (fd_ < 0) return;
    if (watch_ != 0) g_source_remove(watch_);
    watch_ = 0;
    ::close(fd_);
    // Set before the handler runs, so a send or close from inside it returns at once and the
    // closing is reported once.
    fd_ = -1;
    if (on_closed_) on_closed_(reason);
}

}  // namespace view
