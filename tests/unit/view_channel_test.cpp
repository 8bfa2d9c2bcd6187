// The view channel over real loopback sockets: the handshake, framing and the message round
// trips, with the test playing the view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/socket.h"
#include "shell/protocol.h"
#include "shell/view_channel.h"
#include "view_client.h"

namespace tw::shell {
namespace {

using nlohmann::json;
using testing::ConnectingLauncher;
using ::testing::HasSubstr;
using testing::Mailbox;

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
        ASSERT_TRUE(launcher.say_hello());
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

TEST(ViewChannel, ClosesAViewThatDoesNotBeginWithTheSecret) {
    struct Case {
        const char* name;
        std::string first_bytes;
    };
    const Case cases[] = {
        {"wrong secret", R"({"type":"hello","secret":")" + std::string(64, '0') + "\"}\n"},
        {"secret of the wrong length", R"({"type":"hello","secret":"abc"})"
                                       "\n"},
        {"secret not a string", R"({"type":"hello","secret":123})"
                                "\n"},
        {"another message first",
         R"({"type":"invoke","window":"main","callback":1,"command":"list_programs"})"
         "\n"},
        {"not JSON", "hello\n"},
        {"JSON but not an object", "[\"hello\"]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_TRUE(h.channel->start().ok());
        ASSERT_TRUE(h.view().write(c.first_bytes));
        EXPECT_TRUE(h.view().closed_by_host());
        auto reason = h.disconnects.take();
        ASSERT_TRUE(reason.has_value());
        EXPECT_EQ(h.connected.size(), 0u);
        EXPECT_FALSE(h.channel->connected());
        EXPECT_EQ(h.calls.size(), 0u);
    }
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
         R"({"type":"hello","secret":"x"})"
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
    launcher.say_hello();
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

TEST(ViewChannel, GivesUpOnAViewThatNeverSpeaks) {
    Harness h(ViewChannelOptions{.hello_timeout = std::chrono::milliseconds(200)});
    ASSERT_TRUE(h.channel->start().ok());
    EXPECT_TRUE(h.view().closed_by_host());
    EXPECT_THAT(*h.disconnects.take(), HasSubstr("did not identify itself"));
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
