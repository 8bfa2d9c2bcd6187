// The view channel over real loopback sockets: the handshake (and what others on the machine
// can do to it), framing and the message round trips, with the test playing the view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/socket.h"
#include "shell/handshake.h"
#include "shell/protocol.h"
#include "shell/view_channel.h"
#include "view_client.h"

namespace tw::shell {
namespace {

using nlohmann::json;
using testing::ConnectingLauncher;
using ::testing::HasSubstr;
using testing::Mailbox;

std::string all_lines(const MemoryLog& log) {
    std::string text;
    for (const std::string& line : log.lines()) text += line + "\n";
    return text;
}

struct Harness {
    explicit Harness(ViewChannelOptions options = {}) {
        ViewHandlers handlers;
        handlers.on_connected = [this] { connected.put(true); };
        handlers.on_invoke = [this](const PageCall& call) { calls.put(call); };
        handlers.on_window_event = [this](const WindowEvent& e) { window_events.put(e); };
        handlers.on_page_load = [this](const PageLoad& load) { loads.put(load); };
        handlers.on_open_link = [this](const std::string&, const std::string& url) {
            links.put(url);
        };
        handlers.on_disconnect = [this](const std::string& reason) { disconnects.put(reason); };
        channel = std::make_unique<ViewChannel>(launcher, std::move(handlers), log, options);
    }

    // Starts the channel and completes the handshake.
    void connect() {
        ASSERT_TRUE(channel->start().ok());
        ASSERT_EQ(launcher.prove(), "");
        ASSERT_TRUE(connected.take().has_value());
        ASSERT_TRUE(channel->connected());
    }
    testing::ViewClient& view() { return *launcher.client; }

    ConnectingLauncher launcher;
    MemoryLog log;
    Mailbox<bool> connected;
    Mailbox<PageCall> calls;
    Mailbox<WindowEvent> window_events;
    Mailbox<PageLoad> loads;
    Mailbox<std::string> links;
    Mailbox<std::string> disconnects;
    std::unique_ptr<ViewChannel> channel;
};

TEST(ViewChannel, HandsTheViewAFreshSecretAndAPortOnLoopback) {
    Harness first;
    first.connect();
    Harness second;
    second.connect();
    EXPECT_EQ(first.launcher.endpoint().secret_hex.size(), 64u);
    EXPECT_EQ(first.launcher.endpoint().secret_hex.find_first_not_of("0123456789abcdef"),
              std::string::npos);
    EXPECT_NE(first.launcher.endpoint().secret_hex, second.launcher.endpoint().secret_hex);
    EXPECT_NE(first.launcher.endpoint().port, 0);
}

// Whoever connects first and fails the handshake is dropped; the channel keeps listening and
// the view that comes next gets in.
TEST(ViewChannel, RefusesAConnectionThatDoesNotProveItselfAndKeepsListening) {
    const std::string nonce = testing::fresh_nonce();
    const std::string hello = protocol::frame(
        json{{"type", "hello"}, {"protocol", protocol::kVersion}, {"nonce", nonce}});
    struct Case {
        const char* name;
        std::function<std::string(const ViewEndpoint&)> bytes;
    };
    const Case cases[] = {
        // The old opening, even with the right secret: it must not cross the wire any more.
        {"the secret in clear",
         [](const ViewEndpoint& e) {
             return protocol::frame(json{{"type", "hello"}, {"secret", e.secret_hex}});
         }},
        {"another protocol",
         [&](const ViewEndpoint&) {
             return protocol::frame(json{{"type", "hello"}, {"protocol", 1}, {"nonce", nonce}});
         }},
        {"a nonce of the wrong form",
         [](const ViewEndpoint&) {
             return protocol::frame(
                 json{{"type", "hello"}, {"protocol", protocol::kVersion}, {"nonce", "abc"}});
         }},
        {"another message first",
         [](const ViewEndpoint&) {
             return std::string(
                 R"({"type":"invoke","window":"main","callback":1,"command":"list_programs"})"
                 "\n");
         }},
        {"not JSON", [](const ViewEndpoint&) { return std::string("hello\n"); }},
        {"JSON but not an object", [](const ViewEndpoint&) { return std::string("[1]\n"); }},
        {"deeply nested",
         [](const ViewEndpoint&) { return std::string(200, '[') + std::string(200, ']') + "\n"; }},
        {"a wrong proof",
         [&](const ViewEndpoint&) {
             return hello +
                    protocol::frame(json{{"type", "proof"}, {"proof", std::string(64, '0')}});
         }},
        {"the secret as its proof",
         [&](const ViewEndpoint& e) {
             return hello + protocol::frame(json{{"type", "proof"}, {"proof", e.secret_hex}});
         }},
        // No line break: the bound applies as the bytes come in.
        {"more than the handshake's bytes",
         [](const ViewEndpoint&) { return std::string(handshake::kMaxBytes + 1, ' '); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_TRUE(h.channel->start().ok());
        ASSERT_TRUE(h.view().write(c.bytes(h.launcher.endpoint())));
        EXPECT_TRUE(h.view().closed_by_host());
        EXPECT_EQ(h.connected.size(), 0u);
        EXPECT_FALSE(h.channel->connected());
        EXPECT_EQ(h.calls.size(), 0u);
        EXPECT_THAT(all_lines(h.log), HasSubstr("refused a connection to the view channel"));

        auto next = platform::connect_loopback(h.launcher.endpoint().port);
        ASSERT_TRUE(next.ok()) << next.error();
        testing::ViewClient real(std::move(next).value());
        EXPECT_EQ(testing::prove_view(real, h.launcher.endpoint().secret_hex), "");
        EXPECT_TRUE(h.connected.take().has_value());
        EXPECT_EQ(h.disconnects.size(), 0u);
    }
}

// A process that reaches the port before the view and holds its connection open, says
// something wrong or floods it does not keep the view out, and the port stays ours meanwhile.
TEST(ViewChannel, ASquatterThatConnectsFirstDoesNotKeepTheViewOut) {
    struct Case {
        const char* name;
        std::size_t bytes;
        char fill;
    };
    const Case cases[] = {
        {"says nothing", 0, ' '},
        {"sends garbage", 100, '\x01'},
        {"sends a mebibyte", std::size_t{1} << 20, 'x'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        std::unique_ptr<testing::ViewClient> squatter;
        std::thread flood;
        h.launcher.before_view = [&](const ViewEndpoint& endpoint) {
            auto socket = platform::connect_loopback(endpoint.port);
            ASSERT_TRUE(socket.ok());
            squatter = std::make_unique<testing::ViewClient>(std::move(socket).value());
            if (c.bytes > 0) {
                // In pieces, until all is sent or the host has dropped the connection (a send
                // that filled the buffers would wait for room; under Wine, even after the drop).
                flood = std::thread(
                    [&, piece = std::string(std::min<std::size_t>(c.bytes, 4096), c.fill)] {
                        for (std::size_t sent = 0; sent < c.bytes && squatter->write(piece);
                             sent += piece.size()) {
                        }
                    });
            }
        };
        ASSERT_TRUE(h.channel->start().ok());
        ASSERT_TRUE(squatter);

        // Still listening while nobody has proven itself: a third connection gets through.
        auto third = platform::connect_loopback(h.launcher.endpoint().port);
        EXPECT_TRUE(third.ok());

        EXPECT_EQ(h.launcher.prove(), "");
        ASSERT_TRUE(h.connected.take().has_value());
        if (flood.joinable()) flood.join();
        EXPECT_TRUE(squatter->closed_by_host());

        // The view works; the listener is gone now that it is no longer needed.
        h.view().send({{"type", "invoke"},
                       {"window", "main"},
                       {"callback", 1},
                       {"command", "list_programs"}});
        EXPECT_TRUE(h.calls.take().has_value());
        EXPECT_FALSE(platform::connect_loopback(h.launcher.endpoint().port).ok() &&
                     h.connected.take(std::chrono::milliseconds(300)).has_value());
        EXPECT_EQ(h.disconnects.size(), 0u);
    }
}

// Copies bytes both ways between two connections, keeping everything it saw.
class Relay {
  public:
    Relay(platform::Socket a, platform::Socket b)
        : a_(std::move(a)), b_(std::move(b)), thread_([this] { pump(); }) {}
    ~Relay() {
        stop_ = true;
        thread_.join();
    }
    std::string seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void pump() {
        relay();
        // Either end closing closes the other, as a relay that passes the close on would.
        a_.reset();
        b_.reset();
    }
    void relay() {
        char buffer[4096];
        while (!stop_) {
            for (auto [from, to] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
                auto ready = platform::wait_readable(*from, 10);
                if (!ready || ready.value() == platform::Readiness::TimedOut) continue;
                auto got = platform::receive_some(*from, buffer, sizeof buffer);
                if (!got || got.value() == 0) return;
                std::string_view bytes(buffer, got.value());
                {
                    std::lock_guard lock(mutex_);
                    seen_.append(bytes);
                }
                if (!platform::send_all(*to, bytes)) return;
            }
        }
    }

    platform::Socket a_;
    platform::Socket b_;
    std::mutex mutex_;
    std::string seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A process between the two: the view is made to connect to its listener and it passes
// everything on to the host. Each side's proof is bound to the ports of its own connection, so
// the view refuses the host's proof, and the host refuses the view's even from a view careless
// enough to send it unchecked; the secret never crosses the relay.
TEST(ViewChannel, ARelayedHandshakeIsRefusedByBothEnds) {
    Harness h;
    std::unique_ptr<Relay> relay;
    std::string view_said;
    h.launcher.before_view = [&](const ViewEndpoint& endpoint) {
        auto own = platform::listen_loopback();
        ASSERT_TRUE(own.ok());
        auto view = platform::connect_loopback(own.value().port);
        ASSERT_TRUE(view.ok());
        auto from_view = platform::accept_connection(own.value().socket);
        auto to_host = platform::connect_loopback(endpoint.port);
        ASSERT_TRUE(from_view.ok() && to_host.ok());
        relay = std::make_unique<Relay>(std::move(from_view).value(), std::move(to_host).value());
        testing::ViewClient client(std::move(view).value());
        view_said = testing::prove_view(client, endpoint.secret_hex);

        // The careless view: proves itself over the relay without checking the host.
        auto careless = platform::connect_loopback(own.value().port);
        auto relayed = platform::accept_connection(own.value().socket);
        auto to_host_again = platform::connect_loopback(endpoint.port);
        ASSERT_TRUE(careless.ok() && relayed.ok() && to_host_again.ok());
        Relay second(std::move(relayed).value(), std::move(to_host_again).value());
        testing::ViewClient unchecked(std::move(careless).value());
        const std::string nonce = testing::fresh_nonce();
        unchecked.send({{"type", "hello"}, {"protocol", protocol::kVersion}, {"nonce", nonce}});
        auto challenge = unchecked.next();
        ASSERT_TRUE(challenge.has_value());
        const platform::ConnectionPorts ports = unchecked.ports();
        unchecked.send(
            {{"type", "proof"},
             {"proof",
              handshake::proof(testing::from_hex(endpoint.secret_hex), handshake::Role::View, nonce,
                               (*challenge)["nonce"].get<std::string>(), ports.peer, ports.local)
                  .value()}});
        EXPECT_TRUE(unchecked.closed_by_host());
        const std::string seen = relay->seen() + second.seen();
        EXPECT_EQ(seen.find(endpoint.secret_hex), std::string::npos);
        EXPECT_EQ(seen.find(testing::from_hex(endpoint.secret_hex)), std::string::npos);
    };
    ASSERT_TRUE(h.channel->start().ok());
    EXPECT_EQ(view_said, "the host's proof is wrong");
    EXPECT_THAT(all_lines(h.log), HasSubstr("its proof is wrong"));
    EXPECT_EQ(h.connected.size(), 0u);
    EXPECT_FALSE(h.channel->connected());

    // The real view, connected straight, still gets in.
    EXPECT_EQ(h.launcher.prove(), "");
    EXPECT_TRUE(h.connected.take().has_value());
}

TEST(ViewChannel, ClosesOnAMalformedOrOversizedMessageAfterTheHandshake) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"not JSON", "{\"type\":\n", "not a JSON object"},
        {"unknown type",
         R"({"type":"format-disk"})"
         "\n",
         "malformed"},
        {"no type",
         R"({"window":"main"})"
         "\n",
         "malformed"},
        {"field of the wrong type",
         R"({"type":"invoke","window":"main","callback":"1","command":"x"})"
         "\n",
         "malformed"},
        {"args not an object",
         R"({"type":"invoke","window":"main","callback":1,"command":"x","args":[]})"
         "\n",
         "malformed"},
        {"unknown load phase",
         R"({"type":"page-load","window":"main","phase":"halfway","url":""})"
         "\n",
         "malformed"},
        {"second hello",
         R"({"type":"hello","protocol":2,"nonce":"x"})"
         "\n",
         "malformed"},
        {"answer to no query",
         R"({"type":"query-result","id":99,"value":1})"
         "\n",
         "malformed"},
        // Without a line break the bound applies as the bytes come in.
        {"oversized", std::string(5000, ' '), "longer than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(ViewChannelOptions{.max_message_bytes = 4096});
        h.connect();
        ASSERT_TRUE(h.view().write(c.bytes));
        EXPECT_TRUE(h.view().closed_by_host());
        auto reason = h.disconnects.take();
        ASSERT_TRUE(reason.has_value());
        EXPECT_THAT(*reason, HasSubstr(c.reason));
        EXPECT_FALSE(h.channel->connected());
        EXPECT_FALSE(h.channel->emit("", "tray:action", "refresh"));
    }
}

TEST(ViewChannel, AMessageJustUnderTheBoundPasses) {
    Harness h(ViewChannelOptions{.max_message_bytes = 4096});
    h.connect();
    json call{
        {"type", "invoke"}, {"window", "main"}, {"callback", 1}, {"command", "list_programs"}};
    call["args"] = {{"pad", ""}};
    call["args"]["pad"] = std::string(4096 - call.dump().size(), 'x');
    ASSERT_EQ(call.dump().size(), 4096u);
    ASSERT_TRUE(h.view().send(call));
    EXPECT_TRUE(h.calls.take().has_value());
}

TEST(ViewChannel, RefusesASecondConnection) {
    Harness h;
    h.connect();
    auto second = platform::connect_loopback(h.launcher.endpoint().port);
    if (second) {
        // Some systems complete a connect before the refusal; then nothing may come through.
        testing::ViewClient intruder(std::move(second).value());
        intruder.send({{"type", "hello"}, {"secret", h.launcher.endpoint().secret_hex}});
        EXPECT_TRUE(intruder.closed_by_host());
    }
    EXPECT_TRUE(h.channel->connected());
    EXPECT_EQ(h.connected.size(), 0u);
}

TEST(ViewChannel, ServesEmbeddedAssetsByDefault) {
    Harness h;
    h.connect();
    h.view().send({{"type", "asset-request"}, {"id", 7}, {"window", "main"}, {"path", "/"}});
    auto answer = h.view().next();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["type"], "asset");
    EXPECT_EQ((*answer)["id"], 7);
    EXPECT_EQ((*answer)["status"], 200);
    EXPECT_EQ((*answer)["contentType"], "text/html");
    auto page = lookup_asset(embedded_assets(), "/index.html", h.log);
    EXPECT_EQ((*answer)["body"], protocol::base64_encode(page.value().body));
}

TEST(ViewChannel, AnswersAFailedAssetWith404) {
    Harness h;
    ViewHandlers handlers;
    handlers.on_asset = [](const AssetRequest& request) -> Result<AssetResponse> {
        return Error{"no " + request.path};
    };
    ConnectingLauncher launcher;
    ViewChannel channel(launcher, handlers, h.log);
    ASSERT_TRUE(channel.start().ok());
    ASSERT_EQ(launcher.prove(), "");
    launcher.client->send(
        {{"type", "asset-request"}, {"id", 3}, {"window", "main"}, {"path", "/x"}});
    auto answer = launcher.client->next();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (json{{"type", "asset"}, {"id", 3}, {"status", 404}, {"error", "no /x"}}));
}

TEST(ViewChannel, RoutesAllowedCallsAndRefusesTheRest) {
    Harness h;
    h.connect();
    h.view().send({{"type", "invoke"},
                   {"window", "main"},
                   {"callback", 41},
                   {"command", "window:hide"},
                   {"args", json::object()}});
    auto refused = h.view().next();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, (json{{"type", "invoke-result"},
                              {"window", "main"},
                              {"callback", 41},
                              {"ok", false},
                              {"error", "window:hide not allowed on window main"}}));

    h.view().send({{"type", "invoke"},
                   {"window", "main"},
                   {"callback", 42},
                   {"command", "list_programs"},
                   {"args", {{"showSystem", true}}}});
    auto call = h.calls.take();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->window, "main");
    EXPECT_EQ(call->callback, 42u);
    EXPECT_EQ(call->command, "list_programs");
    EXPECT_EQ(call->args, (json{{"showSystem", true}}));
    EXPECT_EQ(h.calls.size(), 0u);  // the refused call never reached the host

    // Answered later, from another thread.
    std::thread([&] {
        h.channel->answer_invoke("main", 42, nlohmann::ordered_json::array({"a", "b"}));
        h.channel->answer_invoke("main", 43, Error{"Command x not found"});
    }).join();
    EXPECT_EQ(*h.view().next(), (json{{"type", "invoke-result"},
                                      {"window", "main"},
                                      {"callback", 42},
                                      {"ok", true},
                                      {"value", {"a", "b"}}}));
    EXPECT_EQ((*h.view().next())["error"], "Command x not found");

    // Listening needs only the permission; the channel answers it.
    h.view().send({{"type", "invoke"},
                   {"window", "main"},
                   {"callback", 45},
                   {"command", "event:listen"},
                   {"args", {{"event", "tray:action"}}}});
    EXPECT_EQ(*h.view().next(), (json{{"type", "invoke-result"},
                                      {"window", "main"},
                                      {"callback", 45},
                                      {"ok", true},
                                      {"value", nullptr}}));
    EXPECT_EQ(h.calls.size(), 0u);

    // A call without arguments gets an empty object.
    h.view().send(
        {{"type", "invoke"}, {"window", "main"}, {"callback", 44}, {"command", "check_elevated"}});
    EXPECT_EQ(h.calls.take()->args, json::object());
}

TEST(ViewChannel, DeliversViewEventsAndSendsHostMessages) {
    Harness h;
    h.connect();
    h.view().send({{"type", "window-event"}, {"window", "main"}, {"event", "close-requested"}});
    h.view().send({{"type", "page-load"},
                   {"window", "main"},
                   {"phase", "finished"},
                   {"url", "tidewick://app/"}});
    h.view().send({{"type", "open-link"}, {"window", "main"}, {"url", "https://example.org/"}});
    EXPECT_EQ(h.window_events.take()->event, "close-requested");
    auto load = h.loads.take();
    ASSERT_TRUE(load.has_value());
    EXPECT_EQ(load->phase, LoadPhase::Finished);
    EXPECT_EQ(load->url, "tidewick://app/");
    EXPECT_EQ(h.links.take(), "https://example.org/");

    ASSERT_TRUE(h.channel->create_window(*find_window(builtin_app_config(), "main")));
    auto create = h.view().next();
    EXPECT_EQ((*create)["type"], "create-window");
    EXPECT_EQ((*create)["page"], "index.html");
    EXPECT_EQ((*create)["minSize"], (json{{"width", 1153}, {"height", 794}}));
    EXPECT_EQ((*create)["visible"], false);

    ASSERT_TRUE(h.channel->window_op("main", WindowOp::SetOpacity, 0.5));
    EXPECT_EQ(
        *h.view().next(),
        (json{{"type", "window"}, {"window", "main"}, {"op", "set-opacity"}, {"value", 0.5}}));
    ASSERT_TRUE(h.channel->emit("", "uninstall-finished", nullptr));
    EXPECT_EQ(*h.view().next(), (json{{"type", "emit"},
                                      {"event", "uninstall-finished"},
                                      {"payload", nullptr},
                                      {"window", nullptr}}));
}

TEST(ViewChannel, QueriesAreAnsweredOnceEvenWhenTheViewGoes) {
    Harness h;
    h.connect();
    Mailbox<Result<json>> answers;
    auto keep = [&answers](Result<json> r) { answers.put(std::move(r)); };
    ASSERT_TRUE(h.channel->query("main", "maximized", keep));
    auto asked = h.view().next();
    ASSERT_EQ((*asked)["what"], "maximized");
    h.view().send({{"type", "query-result"}, {"id", (*asked)["id"]}, {"value", true}});
    auto answer = answers.take();
    ASSERT_TRUE(answer.has_value() && answer->ok());
    EXPECT_EQ(answer->value(), true);

    ASSERT_TRUE(h.channel->query("main", "visible", keep));
    h.view().next();
    h.launcher.client.reset();  // the view dies before answering
    auto orphan = answers.take();
    ASSERT_TRUE(orphan.has_value());
    EXPECT_FALSE(orphan->ok());
    EXPECT_TRUE(h.disconnects.take().has_value());

    // Nothing to send to: the query fails at once.
    EXPECT_FALSE(h.channel->query("main", "visible", keep));
    EXPECT_FALSE(answers.take()->ok());
}

TEST(ViewChannel, StartsANewViewAfterTheOldOneDied) {
    Harness h;
    h.connect();
    std::string first_secret = h.launcher.endpoint().secret_hex;
    h.launcher.client.reset();
    EXPECT_THAT(*h.disconnects.take(), HasSubstr("closed"));
    EXPECT_FALSE(h.channel->connected());

    h.connect();
    EXPECT_EQ(h.launcher.launches, 2);
    EXPECT_NE(h.launcher.endpoint().secret_hex, first_secret);
    EXPECT_TRUE(h.channel->emit("main", "tray:action", "refresh"));
    EXPECT_EQ((*h.view().next())["payload"], "refresh");
}

TEST(ViewChannel, StopTellsTheViewToQuitAndReportsNoDisconnect) {
    Harness h;
    h.connect();
    h.channel->stop();
    EXPECT_EQ(*h.view().next(), (json{{"type", "quit"}}));
    EXPECT_TRUE(h.view().closed_by_host());
    EXPECT_FALSE(h.disconnects.take(std::chrono::milliseconds(300)).has_value());
    EXPECT_GE(h.launcher.stops, 1);
}

TEST(ViewChannel, GivesUpOnAViewThatNeverProvesItself) {
    Harness h(ViewChannelOptions{.connect_timeout = std::chrono::milliseconds(1500),
                                 .handshake_timeout = std::chrono::milliseconds(200)});
    ASSERT_TRUE(h.channel->start().ok());
    // Its own connection goes after the handshake's time, the whole start after the connect's.
    EXPECT_TRUE(h.view().closed_by_host());
    EXPECT_THAT(all_lines(h.log), HasSubstr("did not prove itself in time"));
    EXPECT_THAT(*h.disconnects.take(), HasSubstr("did not connect in time"));
}

// A message nested far deeper than any of ours costs the view that message only: the reader
// survives it and answers the next one.
TEST(ViewChannel, AVeryDeepMessageIsRefusedAndTheNextIsAnswered) {
    Harness h;
    h.connect();
    const std::size_t depth = 50000;
    std::string deep = R"({"type":"invoke","window":"main","callback":1,"command":"list_programs",)"
                       R"("args":)";
    for (std::size_t i = 0; i < depth; ++i) deep += R"({"a":)";
    deep += "1";
    deep.append(depth, '}');
    deep += "}\n";
    ASSERT_TRUE(h.view().write(deep));
    h.view().send({{"type", "invoke"},
                   {"window", "main"},
                   {"callback", 2},
                   {"command", "event:listen"},
                   {"args", {{"event", "x"}}}});
    auto answer = h.view().next();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["callback"], 2);
    EXPECT_TRUE(h.channel->connected());
    EXPECT_EQ(h.calls.size(), 0u);
    EXPECT_THAT(all_lines(h.log), HasSubstr("nested deeper than 64 levels"));
}

TEST(LineReader, SplitsOnLineBreaksAcrossChunks) {
    protocol::LineReader reader(16);
    std::vector<std::string> lines;
    EXPECT_TRUE(reader.feed("ab", lines));
    EXPECT_TRUE(reader.feed("c\r\nd\n\nef", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "d", ""}));
    EXPECT_TRUE(reader.feed(std::string(14, 'x'), lines));  // "ef" + 14 = 16: at the bound
    EXPECT_FALSE(reader.feed("y", lines));
}

TEST(Protocol, HexBase64AndComparison) {
    EXPECT_EQ(protocol::to_hex(std::string("\x00\xff\x10", 3)), "00ff10");
    EXPECT_EQ(protocol::base64_encode(""), "");
    EXPECT_EQ(protocol::base64_encode("f"), "Zg==");
    EXPECT_EQ(protocol::base64_encode("fo"), "Zm8=");
    EXPECT_EQ(protocol::base64_encode("foo"), "Zm9v");
    EXPECT_EQ(protocol::base64_encode(std::string("\xfb\xff\x00", 3)), "+/8A");
    EXPECT_TRUE(protocol::constant_time_equal("abc", "abc"));
    EXPECT_FALSE(protocol::constant_time_equal("abc", "abd"));
    EXPECT_FALSE(protocol::constant_time_equal("abc", "ab"));
}

}  // namespace
}  // namespace tw::shell
