#include "shell/view_channel.h"

#include <vector>

#include "platform/app_files.h"
#include "platform/child_process.h"
#include "platform/self_process.h"
#include "platform/random.h"
#include "shell/protocol.h"

namespace tw::shell {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 100;

std::string text_field(const json& message, const char* key) {
    return message.at(key).get<std::string>();
}

std::uint64_t id_field(const json& message, const char* key) {
    return message.at(key).get<std::uint64_t>();
}

}  // namespace

// ---- Launching the view program ---------------------------------------------------------

struct ProcessViewLauncher::Child {
    std::unique_ptr<platform::ChildProcess> process;
};

ProcessViewLauncher::ProcessViewLauncher(std::string program) : program_(std::move(program)) {}

ProcessViewLauncher::~ProcessViewLauncher() {
    stop();
}

Result<bool> ProcessViewLauncher::launch(const ViewEndpoint& endpoint) {
    stop();
    platform::ChildRequest request{
        .program = program_,
        .args = {},
        .extra_environment = {{protocol::kPortVariable, std::to_string(endpoint.port)},
                              {protocol::kSecretVariable, endpoint.secret_hex}},
    };
    auto started = platform::start_child(request);
    if (!started) return Error{started.error()};
    child_ = std::make_unique<Child>(Child{std::move(started).value()});
    return true;
}

void ProcessViewLauncher::stop() {
    if (child_) child_->process->terminate();
    child_.reset();
}

Result<std::string> ProcessViewLauncher::program_beside_executable() {
    const std::optional<std::string> self = platform::own_executable_path();
    if (!self) return Error{"the program's own path cannot be read"};
    return platform::join_path(platform::parent_folder(*self), "tidewick-view");
}

// ---- The channel ------------------------------------------------------------------------

struct ViewChannel::Session {
    std::atomic<bool> stopping{false};
    platform::Socket listener;
    std::string secret_hex;
};

ViewChannel::ViewChannel(ViewLauncher& launcher, ViewHandlers handlers, DiagnosticLog& log,
                         ViewChannelOptions options)
    : launcher_(launcher), handlers_(std::move(handlers)), log_(log), options_(options) {}

ViewChannel::~ViewChannel() {
    stop();
}

Result<bool> ViewChannel::start() {
    stop();
    auto listener = platform::listen_loopback();
    if (!listener) return Error{"the view channel cannot listen: " + listener.error()};
    auto secret = platform::secure_random_bytes(protocol::kSecretBytes);
    if (!secret) return Error{"no secret for the view channel: " + secret.error()};

    auto session = std::make_shared<Session>();
    session->listener = std::move(listener.value().socket);
    session->secret_hex = protocol::to_hex(secret.value());
    ViewEndpoint endpoint{listener.value().port, session->secret_hex};
    session_ = session;
    reader_ = std::thread([this, session] { run(session); });

    auto launched = launcher_.launch(endpoint);
    if (!launched) {
        stop();
        return Error{"the view cannot be started: " + launched.error()};
    }
    log_.info("view started; channel on 127.0.0.1:" + std::to_string(endpoint.port));
    return true;
}

void ViewChannel::stop() {
    if (session_) {
        if (connected()) send({{"type", "quit"}});
        session_->stopping = true;
    }
    if (reader_.joinable()) reader_.join();
    session_.reset();
    launcher_.stop();
}

void ViewChannel::run(std::shared_ptr<Session> session) {
    std::optional<std::string> failure;
    serve(*session, failure);
    finish(*session, failure.value_or(""));
}

void ViewChannel::serve(Session& session, std::optional<std::string>& failure) {
    auto fail = [&failure](std::string reason) { failure = std::move(reason); };

    auto connect_deadline = Clock::now() + options_.connect_timeout;
    for (;;) {
        if (session.stopping) return;
        auto ready = platform::wait_readable(session.listener, kPollMs);
        if (!ready) return fail(ready.error());
        if (ready.value() == platform::Readiness::Readable) break;
        if (Clock::now() > connect_deadline) return fail("the view did not connect in time");
    }
    auto accepted = platform::accept_connection(session.listener);
    // One connection only: whoever comes next is refused by the system.
    session.listener.reset();
    if (!accepted) return fail(accepted.error());
    platform::Socket pending = std::move(accepted).value();

    protocol::LineReader reader(options_.max_message_bytes);
    std::vector<std::string> lines;
    std::vector<char> buffer(64 * 1024);
    bool authenticated = false;
    auto hello_deadline = Clock::now() + options_.hello_timeout;
    for (;;) {
        if (session.stopping) return;
        // Only this thread replaces connection_, so reading it without the lock is safe.
        const platform::Socket& socket = authenticated ? connection_ : pending;
        auto ready = platform::wait_readable(socket, kPollMs);
        if (!ready) return fail(ready.error());
        if (ready.value() == platform::Readiness::TimedOut) {
            if (!authenticated && Clock::now() > hello_deadline) {
                return fail("the view did not identify itself in time");
            }
            continue;
        }
        auto received = platform::receive_some(socket, buffer.data(), buffer.size());
        if (!received) return fail(received.error());
        if (received.value() == 0) return fail("the view closed the channel");
        if (!reader.feed(std::string_view(buffer.data(), received.value()), lines)) {
            return fail("a message longer than " + std::to_string(options_.max_message_bytes) +
                        " bytes");
        }
        for (const std::string& line : lines) {
            json message = json::parse(line, nullptr, false);
            if (message.is_discarded() || !message.is_object()) {
                return fail("a message that is not a JSON object");
            }
            if (!authenticated) {
                auto type = message.find("type");
                auto secret = message.find("secret");
                bool valid = type != message.end() && *type == "hello" && secret != message.end() &&
                             secret->is_string() &&
                             protocol::constant_time_equal(secret->get_ref<const std::string&>(),
                                                           session.secret_hex);
                if (!valid) return fail("the first message did not carry the secret");
                authenticated = true;
                {
                    std::lock_guard lock(send_mutex_);
                    connection_ = std::move(pending);
                }
                connected_ = true;
                log_.info("view connected");
                if (handlers_.on_connected) handlers_.on_connected();
                continue;
            }
            if (!handle(message)) {
                return fail("a malformed message: " + line.substr(0, 200));
            }
        }
        lines.clear();
    }
}

void ViewChannel::finish(Session& session, const std::string& reason) {
    close_session();
    std::map<std::uint64_t, std::function<void(Result<json>)>> orphans;
    {
        std::lock_guard lock(queries_mutex_);
        orphans.swap(queries_);
    }
    for (auto& [id, done] : orphans) done(Error{"the view is not connected"});
    if (session.stopping || reason.empty()) return;
    log_.error("view channel closed: " + reason);
    if (handlers_.on_disconnect) handlers_.on_disconnect(reason);
}

void ViewChannel::close_session() {
    std::lock_guard lock(send_mutex_);
    connected_ = false;
    connection_.reset();
}

bool ViewChannel::handle(const json& message) {
    try {
        std::string type = text_field(message, "type");
        if (type == "asset-request") {
            std::uint64_t id = id_field(message, "id");
            AssetRequest request{text_field(message, "window"), text_field(message, "path")};
            Result<AssetResponse> response =
                handlers_.on_asset ? handlers_.on_asset(request)
                                   : lookup_asset(embedded_assets(), request.path, log_);
            if (response) {
                send({{"type", "asset"},
                      {"id", id},
                      {"status", 200},
                      {"contentType", response.value().content_type},
                      {"body", protocol::base64_encode(response.value().body)}});
            } else {
                send({{"type", "asset"}, {"id", id}, {"status", 404}, {"error", response.error()}});
            }
            return true;
        }
        if (type == "invoke") {
            std::optional<PageCall> call = parse_page_call(message, text_field(message, "window"));
            if (!call) return false;
            route_page_call(*call, options_.permissions, handlers_, log_,
                            [this, &call](const Answer& answer) {
                                answer_invoke(call->window, call->callback, answer);
                            });
            return true;
        }
        if (type == "window-event") {
            WindowEvent event{text_field(message, "window"), text_field(message, "event"), message};
            if (handlers_.on_window_event) handlers_.on_window_event(event);
            return true;
        }
        if (type == "page-load") {
            std::string phase = text_field(message, "phase");
            if (phase != "started" && phase != "finished") return false;
            PageLoad load{text_field(message, "window"),
                          phase == "started" ? LoadPhase::Started : LoadPhase::Finished,
                          text_field(message, "url")};
            if (handlers_.on_page_load) handlers_.on_page_load(load);
            return true;
        }
        if (type == "query-result") {
            std::uint64_t id = id_field(message, "id");
            std::function<void(Result<json>)> done;
            {
                std::lock_guard lock(queries_mutex_);
                auto found = queries_.find(id);
                if (found == queries_.end()) return false;
                done = std::move(found->second);
                queries_.erase(found);
            }
            if (message.value("ok", true)) {
                done(message.value("value", json()));
            } else {
                done(Error{message.value("error", std::string("the view could not answer"))});
            }
            return true;
        }
        if (type == "open-link") {
            std::string window = text_field(message, "window");
            std::string url = text_field(message, "url");
            if (handlers_.on_open_link) handlers_.on_open_link(window, url);
            return true;
        }
        return false;
    } catch (const json::exception&) {
        return false;
    }
}

bool ViewChannel::send(const json& message) {
    return send_framed(protocol::frame(message));
}

bool ViewChannel::send_framed(const std::string& bytes) {
    std::lock_guard lock(send_mutex_);
    if (!connection_.valid()) return false;
    return platform::send_all(connection_, bytes).ok();
}

bool ViewChannel::create_window(const WindowConfig& window) {
    return send(protocol::create_window_message(window));
}

bool ViewChannel::window_op(std::string_view window, WindowOp op, const json& value) {
    json message{{"type", "window"}, {"window", window}, {"op", window_op_name(op)}};
    if (!value.is_null()) message["value"] = value;
    return send(message);
}

bool ViewChannel::run_script(std::string_view window, std::string_view script) {
    return send({{"type", "eval"}, {"window", window}, {"script", script}});
}

bool ViewChannel::answer_invoke(std::string_view window, std::uint64_t callback,
                                const Answer& answer) {
    return send_framed(protocol::frame(invoke_result_message(window, callback, answer)));
}

bool ViewChannel::emit(std::string_view window, std::string_view event,
                       const nlohmann::ordered_json& payload) {
    return send_framed(protocol::frame(emit_message(window, event, payload)));
}

bool ViewChannel::query(std::string_view window, std::string_view what,
                        std::function<void(Result<json>)> done) {
    std::uint64_t id;
    {
        std::lock_guard lock(queries_mutex_);
        id = next_query_++;
        queries_[id] = std::move(done);
    }
    if (send({{"type", "query"}, {"id", id}, {"window", window}, {"what", what}})) return true;
    // Unless the closing connection has failed it already, the query fails here.
    std::function<void(Result<json>)> unsent;
    {
        std::lock_guard lock(queries_mutex_);
        if (auto found = queries_.find(id); found != queries_.end()) {
            unsent = std::move(found->second);
            queries_.erase(found);
        }
    }
    if (unsent) unsent(Error{"the view is not connected"});
    return false;
}

}  // namespace tw::shell
