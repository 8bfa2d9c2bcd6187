// tidewick-view's end of the channel (view-gtk/channel.h) over real loopback sockets: its
// handshake with the real host, and its refusal of a host that cannot prove itself, whether it
// lacks the secret or sits between the view and the real host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/socket.h"
#include "shell/handshake.h"
#include "shell/protocol.h"
#include "shell/view_channel.h"
#include "view-gtk/channel.h"
#include "view_client.h"

namespace tw::shell {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::Mailbox;

// Opens tidewick-view's channel to the endpoint it is given, as the real program does at start.
class GtkChannelLauncher final : public ViewLauncher {
  public:
    Result<bool> launch(const ViewEndpoint& endpoint) override {
        int port = endpoint.port;
        if (connect_elsewhere) port = connect_elsewhere(endpoint);
        opened = channel.open(port, endpoint.secret_hex, error, 2000);
        return true;
    }
    void stop() override {}

    // Where a test makes the view connect to another port than the host's.
    std::function<int(const ViewEndpoint&)> connect_elsewhere;
    view::Channel channel;
    bool opened = false;
    std::string error;
};

TEST(GtkViewChannel, OpensWithTheRealHost) {
    GtkChannelLauncher launcher;
    MemoryLog log;
    Mailbox<bool> connected;
    ViewHandlers handlers;
    handlers.on_connected = [&] { connected.put(true); };
    ViewChannel host(launcher, handlers, log);
    ASSERT_TRUE(host.start().ok());
    EXPECT_TRUE(launcher.opened) << launcher.error;
    EXPECT_TRUE(connected.take().has_value());
    EXPECT_TRUE(host.connected());
}

// A host that answers the hello as the test says, and keeps what the view sent.
struct FakeHost {
    explicit FakeHost(std::function<std::string(const json& hello)> answer) {
        auto made = platform::listen_loopback();
        listener = std::move(made.value().socket);
        port = made.value().port;
        thread = std::thread([this, answer] {
            auto accepted = platform::accept_connection(listener);
            if (!accepted) return;
            testing::ViewClient view(std::move(accepted).value());
            auto hello = view.next();
            if (!hello) return;
            received.push_back(*hello);
            view.write(answer(*hello));
            // Everything else the view sends, until it closes the connection.
            while (auto more = view.next()) received.push_back(*more);
        });
    }
    ~FakeHost() { finish(); }
    void finish() {
        if (thread.joinable()) thread.join();
    }

    platform::Socket listener;
    std::uint16_t port = 0;
    std::vector<json> received;
    std::thread thread;
};

TEST(GtkViewChannel, RefusesAHostThatCannotProveItself) {
    const std::string secret_hex = testing::fresh_nonce();  // 32 random bytes in hex
    const std::string other_secret = testing::from_hex(testing::fresh_nonce());
    auto challenge = [](const json& nonce, const std::string& proof) {
        return protocol::frame(
            json{{"type", "challenge"}, {"protocol", 2}, {"nonce", nonce}, {"proof", proof}});
    };
    struct Case {
        const char* name;
        std::function<std::string(const json& hello)> answer;
        const char* error;
    };
    const Case cases[] = {
        // What a process that knows the port but not the secret can do at best.
        {"a proof under another secret",
         [&](const json& hello) {
             const std::string nonce = testing::fresh_nonce();
             return challenge(nonce,
                              handshake::proof(other_secret, handshake::Role::Host,
                                               hello["nonce"].get<std::string>(), nonce, 0, 0)
                                  .value());
         },
         "could not prove"},
        {"the view's own nonce and a proof of zeros",
         [&](const json& hello) { return challenge(hello["nonce"], std::string(64, '0')); },
         "could not prove"},
        {"silence", [](const json&) { return std::string(); }, "did not answer in time"},
        {"not a challenge",
         [](const json&) { return std::string("{\"type\":\"create-window\"}\n"); },
         "did not answer with a challenge"},
        {"an endless line", [](const json&) { return std::string(4096, 'x'); }, "too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host(c.answer);
        view::Channel channel;
        std::string error;
        EXPECT_FALSE(channel.open(host.port, secret_hex, error, 500));
        EXPECT_THAT(error, HasSubstr(c.error));
        host.finish();  // a refused host sees the connection closed
        // Only the hello came, and nothing in it depends on the secret.
        ASSERT_EQ(host.received.size(), 1u);
        EXPECT_EQ(host.received[0]["type"], "hello");
        EXPECT_EQ(host.received[0].dump().find(secret_hex), std::string::npos);
    }
}

// The view made to connect to another process that relays to the real host: the host's proof is
// bound to the relay's connection, so the view refuses it and proves nothing to anybody.
TEST(GtkViewChannel, RefusesTheRealHostThroughARelay) {
    GtkChannelLauncher launcher;
    MemoryLog log;
    Mailbox<bool> connected;
    ViewHandlers handlers;
    handlers.on_connected = [&] { connected.put(true); };
    platform::Socket own_listener;
    std::thread relay;
    std::vector<json> from_view;
    launcher.connect_elsewhere = [&](const ViewEndpoint& endpoint) {
        auto own = platform::listen_loopback();
        own_listener = std::move(own.value().socket);
        relay = std::thread([&, host_port = endpoint.port] {
            auto accepted = platform::accept_connection(own_listener);
            auto dialled = platform::connect_loopback(host_port);
            if (!accepted || !dialled) return;
            testing::ViewClient view(std::move(accepted).value());
            testing::ViewClient host(std::move(dialled).value());
            // Each line of the view to the host, and the host's answer back.
            while (auto line = view.next()) {
                from_view.push_back(*line);
                host.send(*line);
                if (auto answer = host.next()) view.send(*answer);
            }
        });
        return own.value().port;
    };
    ViewChannel host(launcher, handlers, log);
    ASSERT_TRUE(host.start().ok());
    relay.join();
    EXPECT_FALSE(launcher.opened);
    EXPECT_THAT(launcher.error, HasSubstr("could not prove"));
    ASSERT_EQ(from_view.size(), 1u);
    EXPECT_EQ(from_view[0]["type"], "hello");
    EXPECT_FALSE(connected.take(std::chrono::milliseconds(300)).has_value());
}

}  // namespace
}  // namespace tw::shell
