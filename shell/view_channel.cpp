/*
 * Runs the view as a child process and exchanges JSON messages with it over a loopback socket.
 * start() opens the listener, starts the reader thread and launches the program with the port and
 * a fresh secret; the reader admits the one connection that proves itself, then passes its
 * messages to the handlers until stop() or a failure, and finish() cleans up. Other threads may
 * send meanwhile, so connection_ changes under send_mutex_ and the waiting queries are kept under
 * queries_mutex_. No callback runs with either mutex held, which lets it send or query again.
 */
#include "shell/view_channel.h"

#include <vector>

#include "platform/app_files.h"
#include "platform/child_process.h"
#include "platform/self_process.h"
#include "platform/random.h"
#include "core/json_read.h"
#include "shell/handshake.h"
#include "shell/protocol.h"

namespace tw::shell {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The longest single wait of the reader thread. It looks at `stopping` between waits, so an idle
// reader notices stop() within about this time.
constexpr int kPollMs = 100;

// Throws a json::exception when the field is missing or not a string. handle() relies on that and
// turns it into a malformed message, so call this inside its try block.
std::string text_field(const json& message, const char* key) {
    return message.at(key).get<std::string>();
}

std::uint64_t id_field(const json& message, const char* key) {
    return message.at(key).get<std::uint64_t>();
}

}  // namespace

// ---- Launching the view program ---------------------------------------------------------

struct ProcessViewLauncher::Child {
    // Replaced by each successful launch() and dropped by stop().
    std::unique_ptr<platform::ChildProcess> process;
};

ProcessViewLauncher::ProcessViewLauncher(std::string program) : program_(std::move(program)) {}

ProcessViewLauncher::~ProcessViewLauncher() {
    stop();
}

// Ends the previous child first, so a launcher has one view program at a time and a failed launch
// leaves it with none.
Result<bool> ProcessViewLauncher::launch(const ViewEndpoint& endpoint) {
    stop();
    // The port and the secret travel in the child's environment; the argument list, which process
    // listings commonly show, stays empty.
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

// Does nothing when no child is held, so launch() and the destructor can call it without checking.
void ProcessViewLauncher::stop() {
    if (child_) child_->process->terminate();
    child_.reset();
}

// Builds the path from this executable's own folder, not the working directory. Whether the
// program exists there shows only at launch.
Result<std::string> ProcessViewLauncher::program_beside_executable() {
    const std::optional<std::string> self = platform::own_executable_path();
    if (!self) return Error{"the program's own path cannot be read"};
    return platform::join_path(platform::parent_folder(*self), "tidewick-view");
}

// ---- The channel ------------------------------------------------------------------------

struct ViewChannel::Session {
    // Set by stop() on the caller's thread while the reader polls it, hence atomic.
    std::atomic<bool> stopping{false};
    platform::Socket listener;
    std::string secret;  // the raw bytes; the view is given them in hex
};

ViewChannel::ViewChannel(ViewLauncher& launcher, ViewHandlers handlers, DiagnosticLog& log,
                         ViewChannelOptions options)
    : launcher_(launcher), handlers_(std::move(handlers)), log_(log), options_(options) {}

// The reader thread uses this object, and destroying a std::thread that is still joinable ends the
// program, so it must be joined here.
ViewChannel::~ViewChannel() {
    stop();
}

// Listens before launching, so that the port is already open when the program looks for it. Each
// start makes a new secret, and the stop() at the top makes this the restart path too.
Result<bool> ViewChannel::start() {
    stop();
    auto listener = platform::listen_loopback();
    if (!listener) return Error{"the view channel cannot listen: " + listener.error()};
    auto secret = platform::secure_random_bytes(protocol::kSecretBytes);
    if (!secret) return Error{"no secret for the view channel: " + secret.error()};

    auto session = std::make_shared<Session>();
    session->listener = std::move(listener.value().socket);
    session->secret = std::move(secret).value();
    ViewEndpoint endpoint{listener.value().port, protocol::to_hex(session->secret)};
    // Must be set before the launch: if that fails, stop() needs the session to raise `stopping`,
    // or its join would last until the connect timeout.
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
        // The "quit" goes out before `stopping` is raised, because the reader closes the
        // connection once it sees the flag.
        if (connected()) send({{"type", "quit"}});
        session_->stopping = true;
    }
    // Waits for finish() as well, so queries still open have been failed when stop() returns. On
    // the reader thread itself this would be a thread joining itself, hence the ban on calling it
    // from a handler.
    if (reader_.joinable()) reader_.join();
    session_.reset();
    launcher_.stop();
}

// The body of the reader thread. `failure` stays unset when stop() ended the session, and finish()
// takes the resulting empty reason as no cause to report a disconnect.
void ViewChannel::run(std::shared_ptr<Session> session) {
    std::optional<std::string> failure;
    serve(*session, failure);
    finish(*session, failure.value_or(""));
}

namespace {

// A connection that has not proven itself yet.
struct Unproven {
    Unproven(platform::Socket connection, handshake::HostHandshake opening, Clock::time_point until)
        : socket(std::move(connection)), handshake(std::move(opening)), deadline(until) {}

    platform::Socket socket;
    handshake::HostHandshake handshake;
    protocol::LineReader reader{handshake::kMaxBytes};
    // Summed over all reads, so many short lines are bounded just as one long line is.
    std::size_t received = 0;
    Clock::time_point deadline;
};

// Refusals are logged up to this many per start, so that a process knocking without end
// cannot fill the log.
constexpr int kLoggedRefusals = 20;

}  // namespace

// Serves the listener and all unproven connections from one loop until one of them proves itself.
// False with `failure` unset means stop() was called; otherwise `failure` says why. On success
// `reader` and `lines` hold whatever the view sent beyond its proof.
bool ViewChannel::await_view(Session& session, protocol::LineReader& reader,
                             std::vector<std::string>& lines, std::optional<std::string>& failure) {
    std::vector<std::unique_ptr<Unproven>> unproven;
    int refusals = 0;
    // Erasing destroys the Unproven and closes its socket, so a reference to it is dead after this
    // call; each caller leaves that connection at once with continue or break. Refusals 1 to 20
    // are logged one by one, and number 21 logs the closing notice.
    auto refuse = [&](std::size_t index, const std::string& why) {
        if (++refusals <= kLoggedRefusals) {
            log_.info("refused a connection to the view channel: " + why);
        } else if (refusals == kLoggedRefusals + 1) {
            log_.info("refusing further connections to the view channel without saying so");
        }
        unproven.erase(unproven.begin() + static_cast<std::ptrdiff_t>(index));
    };

    // One limit for the whole wait, proof included; refused connections do not extend it.
    const auto connect_deadline = Clock::now() + options_.connect_timeout;
    // Fits the largest read below: `room` is kMaxBytes + 1 when nothing has been received and 1
    // when exactly kMaxBytes have. A connection past the bound is dropped, so `room` cannot fall
    // below 1.
    char buffer[handshake::kMaxBytes + 1];
    for (;;) {
        if (session.stopping) return false;
        const auto now = Clock::now();
        if (now > connect_deadline) {
            failure = "the view did not connect in time";
            return false;
        }
        // Also from the back, as refuse() erases the entry at `i`.
        for (std::size_t i = unproven.size(); i-- > 0;) {
            if (now > unproven[i]->deadline) refuse(i, "it did not prove itself in time");
        }

        // Rebuilt each round because `unproven` changes. The listener is position 0, so
        // unproven[k] is position k + 1.
        std::vector<const platform::Socket*> watched{&session.listener};
        for (const auto& connection : unproven) watched.push_back(&connection->socket);
        auto ready = platform::wait_any_readable(watched, kPollMs);
        if (!ready) {
            failure = ready.error();
            return false;
        }
        // From the back, so that refusing one leaves the positions before it as they were.
        for (auto position = ready.value().rbegin(); position != ready.value().rend(); ++position) {
            if (*position == 0) continue;  // the listener, below
            const std::size_t index = *position - 1;
            Unproven& connection = *unproven[index];
            // One byte past the bound is enough to know it was passed.
            const std::size_t room = handshake::kMaxBytes - connection.received + 1;
            auto received = platform::receive_some(connection.socket, buffer, room);
            if (!received) {
                refuse(index, received.error());
                continue;
            }
            if (received.value() == 0) {
                refuse(index, "it closed the connection");
                continue;
            }
            connection.received += received.value();
            std::vector<std::string> got;
            // The total is tested first, so bytes beyond the bound are not fed to the reader.
            if (connection.received > handshake::kMaxBytes ||
                !connection.reader.feed(std::string_view(buffer, received.value()), got)) {
                refuse(index, "it sent more than " + std::to_string(handshake::kMaxBytes) +
                                  " bytes without proving itself");
                continue;
            }
            // `got` is empty while a line is still incomplete; the connection then waits for the
            // next round.
            for (std::size_t line = 0; line < got.size(); ++line) {
                auto step = connection.handshake.take(got[line]);
                if (!step) {
                    refuse(index, step.error());
                    break;
                }
                if (!step.value().reply.empty() &&
                    !platform::send_all(connection.socket, step.value().reply)) {
                    refuse(index, "its challenge could not be sent");
                    break;
                }
                if (step.value().proven) {
                    // The view. What it sent after its proof is the first of its messages.
                    lines.assign(std::make_move_iterator(got.begin() + line + 1),
                                 std::make_move_iterator(got.end()));
                    // The reader moves along with any unfinished line it holds, so no bytes are
                    // lost between handshake and messages. Its limit was the small handshake bound
                    // and has to be raised for real messages.
                    reader = std::move(connection.reader);
                    reader.set_limit(options_.max_message_bytes);
                    {
                        // From here senders on other threads find a valid connection_, slightly
                        // before connected_ turns true.
                        std::lock_guard lock(send_mutex_);
                        connection_ = std::move(connection.socket);
                    }
                    // Nobody else gets in: the port is freed only now that it is no longer
                    // needed, and the other connections go.
                    session.listener.reset();
                    return true;
                }
            }
        }

        // Accepting comes after the loop above, so a new entry cannot disturb the positions in
        // `ready`. Testing front() expects those positions in rising order.
        if (!ready.value().empty() && ready.value().front() == 0) {
            auto accepted = platform::accept_connection(session.listener);
            if (!accepted) {
                log_.info("a connection to the view channel failed: " + accepted.error());
                continue;
            }
            // Bounds the sockets and buffers held for strangers. With a limit of 4 and 4 waiting,
            // a fifth is closed at once, while those waiting keep their places until their own
            // deadlines.
            if (unproven.size() >= options_.max_pending_connections) {
                if (++refusals <= kLoggedRefusals) {
                    log_.info("refused a connection to the view channel: too many are waiting");
                }
                continue;  // closed as it goes out of scope
            }
            auto ports = platform::connection_ports(accepted.value());
            if (!ports) {
                log_.info("a connection to the view channel failed: " + ports.error());
                continue;
            }
            // Each connection gets its own nonce, so no two handshakes share one. Failing to get
            // random bytes ends the whole wait, whereas a failed accept or port lookup costs only
            // that connection.
            auto nonce = platform::secure_random_bytes(handshake::kNonceBytes);
            if (!nonce) {
                failure = "no nonce for the view channel: " + nonce.error();
                return false;
            }
            unproven.push_back(std::make_unique<Unproven>(
                std::move(accepted).value(),
                handshake::HostHandshake(session.secret, protocol::to_hex(nonce.value()),
                                         ports.value()),
                Clock::now() + options_.handshake_timeout));
        }
    }
}

// Returns with `failure` unset when stop() was called and set in the other cases; run() then calls
// finish() either way.
void ViewChannel::serve(Session& session, std::optional<std::string>& failure) {
    auto fail = [&failure](std::string reason) { failure = std::move(reason); };

    // On success await_view replaces this reader with the one from the handshake, so the limit
    // given here does not carry over.
    protocol::LineReader reader(options_.max_message_bytes);
    std::vector<std::string> lines;
    if (!await_view(session, reader, lines, failure)) return;
    // Set before the handler runs, so that on_connected already finds the channel connected when
    // it creates windows.
    connected_ = true;
    log_.info("view connected");
    if (handlers_.on_connected) handlers_.on_connected();

    std::vector<char> buffer(64 * 1024);
    for (;;) {
        // The first round handles what arrived together with the proof, before anything more is
        // read.
        for (const std::string& line : lines) {
            // Tested on the raw text, so that a message nested too deep is never parsed.
            if (!json_depth_within(line)) {
                // No message of ours nests this deep; it costs the view only that message, as
                // its page's arguments may be what made it so deep.
                log_.error("ignored a message from the view that " +
                           json_depth_error(kMaxJsonDepth));
                continue;
            }
            // With exceptions off, bad JSON comes back as a discarded value. This call is outside
            // handle()'s try block, so a throw would escape the thread.
            const json message = json::parse(line, nullptr, /*allow_exceptions=*/false);
            if (message.is_discarded() || !message.is_object()) {
                return fail("a message that is not a JSON object");
            }
            // Covers missing or mistyped fields and unknown types alike, and ends the channel. The
            // reason quotes at most 200 bytes of the line.
            if (!handle(message)) {
                return fail("a malformed message: " + line.substr(0, 200));
            }
        }
        lines.clear();

        // Only this thread replaces connection_, so reading it without the lock is safe.
        for (;;) {
            // Waiting in short slices before the read keeps the thread from sitting in a receive
            // where it could not see `stopping`.
            if (session.stopping) return;
            auto ready = platform::wait_readable(connection_, kPollMs);
            if (!ready) return fail(ready.error());
            if (ready.value() == platform::Readiness::Readable) break;
        }
        auto received = platform::receive_some(connection_, buffer.data(), buffer.size());
        if (!received) return fail(received.error());
        if (received.value() == 0) return fail("the view closed the channel");
        // Appends the completed lines to `lines`; a part of a line stays in the reader until the
        // rest comes.
        if (!reader.feed(std::string_view(buffer.data(), received.value()), lines)) {
            return fail("a message longer than " + std::to_string(options_.max_message_bytes) +
                        " bytes");
        }
    }
}

// Closes the connection before collecting the queries. A query added after the swap then fails in
// send() and removes itself, while one added before it is failed here, so none is left waiting.
void ViewChannel::finish(Session& session, const std::string& reason) {
    close_session();
    std::map<std::uint64_t, std::function<void(Result<json>)>> orphans;
    {
        std::lock_guard lock(queries_mutex_);
        orphans.swap(queries_);
    }
    // Run outside the lock, as a callback may call query(), which takes the same mutex.
    for (auto& [id, done] : orphans) done(Error{"the view is not connected"});
    if (session.stopping || reason.empty()) return;
    log_.error("view channel closed: " + reason);
    if (handlers_.on_disconnect) handlers_.on_disconnect(reason);
}

void ViewChannel::close_session() {
    // Waits for a send in progress; later ones find the connection invalid and return false.
    std::lock_guard lock(send_mutex_);
    connected_ = false;
    connection_.reset();
}

// Handles one message on the reader thread. False ends the channel; an absent handler does not
// count as an error, and the message is simply dropped or, for assets, served from the embedded
// set.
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
                // The id is sent back so that the view can match the answer to its request. The
                // body goes as base64 because a JSON string cannot hold arbitrary bytes.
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
            // Capturing `call` by reference works because route_page_call uses the function before
            // it returns and does not keep it.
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
            // Checked here because the test below would take any other word for "finished".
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
                // An unknown id, such as a second result for the same query, is a malformed
                // message. Taking the entry out under the lock ensures that `done` runs once, even
                // against finish() or a failed send.
                auto found = queries_.find(id);
                if (found == queries_.end()) return false;
                done = std::move(found->second);
                queries_.erase(found);
            }
            // "ok" may be left out and then means success; a missing "value" arrives as null.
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

// The mutex is held for the whole message, so messages from two threads cannot mix on the wire. A
// failed send just returns false; closing the connection is left to the reader thread.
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
    // Operations without a value leave the field out: Hide on "main" sends type "window", window
    // "main" and op "hide".
    if (!value.is_null()) message["value"] = value;
    return send(message);
}

bool ViewChannel::run_script(std::string_view window, std::string_view script) {
    return send({{"type", "eval"}, {"window", window}, {"script", script}});
}

bool ViewChannel::answer_invoke(std::string_view window, std::uint64_t callback,
                                const Answer& answer) {
    // Framed straight from the ordered JSON; going through send() would convert it to plain json,
    // which sorts the members by name.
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
        // Registered before sending, because the reader thread may receive the answer before
        // send() returns. The counter runs on across restarts, so a new view's queries do not
        // reuse old ids.
        id = next_query_++;
        queries_[id] = std::move(done);
    }
    if (send({{"type", "query"}, {"id", id}, {"window", window}, {"what", what}})) return true;
    // Unless the closing connection has failed it already, the query fails here.
    std::function<void(Result<json>)> unsent;
    {
        std::lock_guard lock(queries_mutex_);
        // When the entry is gone, finish() has taken it and reports the error, so `done` must not
        // run a second time here.
        if (auto found = queries_.find(id); found != queries_.end()) {
            unsent = std::move(found->second);
            queries_.erase(found);
        }
    }
    if (unsent) unsent(Error{"the view is not connected"});
    return false;
}

}  // namespace tw::shell
