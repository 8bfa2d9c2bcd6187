// The view's end of the channel, for tests: a loopback client that writes raw lines and reads
// the host's messages, and a launcher that connects one instead of starting a program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/random.h"
#include "platform/socket.h"
#include "shell/handshake.h"
#include "shell/protocol.h"
#include "shell/view_channel.h"

namespace tw::testing {

class ViewClient {
  public:
    explicit ViewClient(platform::Socket socket) : socket_(std::move(socket)) {}

    bool write(std::string_view bytes) { return platform::send_all(socket_, bytes).ok(); }
    bool send(const nlohmann::json& message) { return write(shell::protocol::frame(message)); }

    // The next message, or nothing when the host closed the connection (or after 5 s).
    std::optional<nlohmann::json> next() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<char> buffer(64 * 1024);
        while (lines_.empty()) {
            if (closed_ || std::chrono::steady_clock::now() > deadline) return std::nullopt;
            auto ready = platform::wait_readable(socket_, 50);
            if (!ready || ready.value() == platform::Readiness::TimedOut) continue;
            auto got = platform::receive_some(socket_, buffer.data(), buffer.size());
            if (!got || got.value() == 0) {
                closed_ = true;
                continue;
            }
            reader_.feed(std::string_view(buffer.data(), got.value()), lines_);
        }
        auto message = nlohmann::json::parse(lines_.front());
        lines_.erase(lines_.begin());
        return message;
    }

    // True once the host has closed its end; reads and drops anything before that.
    bool closed_by_host() {
        while (next()) {
        }
        return closed_;
    }

    // This end's port and the host's.
    platform::ConnectionPorts ports() const { return platform::connection_ports(socket_).value(); }
    platform::Socket& socket() { return socket_; }

  private:
    platform::Socket socket_;
    shell::protocol::LineReader reader_{std::size_t{64} << 20};
    std::vector<std::string> lines_;
    bool closed_ = false;
};

inline std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

inline std::string fresh_nonce() {
    return shell::protocol::to_hex(
        platform::secure_random_bytes(shell::handshake::kNonceBytes).value());
}

// The view's side of the handshake, as tidewick-view does it: its hello, the host's proof
// checked, its own proof sent. Empty when it got that far, else why it stopped.
inline std::string prove_view(ViewClient& view, std::string_view secret_hex) {
    using shell::handshake::Role;
    const std::string nonce = fresh_nonce();
    if (!view.send(
            {{"type", "hello"}, {"protocol", shell::protocol::kVersion}, {"nonce", nonce}})) {
        return "the hello could not be sent";
    }
    auto challenge = view.next();
    if (!challenge) return "no challenge came";
    if (challenge->value("type", "") != "challenge") return "not a challenge: " + challenge->dump();
    const std::string host_nonce = challenge->value("nonce", "");
    const platform::ConnectionPorts ports = view.ports();
    const std::string secret = from_hex(secret_hex);
    auto expected =
        shell::handshake::proof(secret, Role::Host, nonce, host_nonce, ports.peer, ports.local);
    if (challenge->value("proof", "") != expected.value()) return "the host's proof is wrong";
    auto mine =
        shell::handshake::proof(secret, Role::View, nonce, host_nonce, ports.peer, ports.local);
    if (!view.send({{"type", "proof"}, {"proof", mine.value()}}))
        return "the proof could not be sent";
    return "";
}

// Connects at launch, as a view would, and keeps what the view would have been told.
class ConnectingLauncher final : public shell::ViewLauncher {
  public:
    Result<bool> launch(const shell::ViewEndpoint& endpoint) override {
        endpoint_ = endpoint;
        ++launches;
        if (before_view) before_view(endpoint);
        auto socket = platform::connect_loopback(endpoint.port);
        if (!socket) return Error{socket.error()};
        client = std::make_unique<ViewClient>(std::move(socket).value());
        return true;
    }
    void stop() override { ++stops; }

    const shell::ViewEndpoint& endpoint() const { return endpoint_; }
    // The handshake a real view does first; empty when it went through.
    std::string prove() { return prove_view(*client, endpoint_.secret_hex); }

    // Runs at launch before the view connects: where a test lets another process in first.
    std::function<void(const shell::ViewEndpoint&)> before_view;
    std::unique_ptr<ViewClient> client;
    int launches = 0;
    int stops = 0;

  private:
    shell::ViewEndpoint endpoint_;
};

// Waits for things that happen on the channel's reader thread.
template <typename T>
class Mailbox {
  public:
    void put(T value) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
        ready_.notify_all();
    }
    std::optional<T> take(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); })) {
            return std::nullopt;
        }
        T value = std::move(items_.front());
        items_.erase(items_.begin());
        return value;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<T> items_;
};

}  // namespace tw::testing
