/*
 * Runs the host's half of the challenge and response that opens a view channel, and computes the
 * proofs for both roles. Each line given to take moves a HostHandshake at most one stage on: a
 * valid hello stores the view's nonce and yields the host's challenge, and a matching proof then
 * marks the view proven. Both proofs cover the same two nonces and ports, so the nonce stored at
 * the hello must stay unchanged until the proof is checked.
 */
#include "shell/handshake.h"

#include "core/channel_proof.h"
#include "core/json_read.h"
#include "shell/protocol.h"
#include "sillwork/crypto.h"

namespace tw::shell::handshake {

namespace {

using nlohmann::json;

// Any text member, or empty when it is missing or not text.
std::string text_member(const json& message, const char* key) {
    const auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

Result<std::string> proof(std::string_view secret, Role role, std::string_view view_nonce,
                          std::string_view host_nonce, std::uint16_t host_port,
                          std::uint16_t view_port) {
    Result<std::string> mac = sillwork::hmac_sha256(
        secret, channel_proof::input(role, view_nonce, host_nonce, host_port, view_port));
    if (!mac) return Error{mac.error()};
    return protocol::to_hex(mac.value());
}

bool is_hex256(std::string_view text) {
    return text.size() == 2 * kNonceBytes &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

HostHandshake::HostHandshake(std::string secret, std::string host_nonce_hex,
                             platform::ConnectionPorts ports)
    : secret_(std::move(secret)), host_nonce_(std::move(host_nonce_hex)), ports_(ports) {}

Result<HostHandshake::Step> HostHandshake::take(std::string_view line) {
    Result<json> read = read_json(line);
    if (!read) return Error{"its message " + read.error()};
    const json& message = read.value();
    if (!message.is_object()) return Error{"its message is not a JSON object"};
    const std::string type = text_member(message, "type");

    if (stage_ == Stage::Hello) {
        if (type != "hello") return Error{"it did not begin with a hello"};
        const auto version = message.find("protocol");
        // The type is tested before get, which would throw on a string; a version written as 2.0
        // is a floating-point number in the JSON library and is refused too.
        if (version == message.end() || !version->is_number_integer() ||
            version->get<std::int64_t>() != protocol::kVersion) {
            return Error{"its hello is not for protocol " + std::to_string(protocol::kVersion)};
        }
        view_nonce_ = text_member(message, "nonce");
        // text_member gives an empty string for a missing nonce, which fails the length check
        // here, so no proof is computed over it.
        if (!is_hex256(view_nonce_)) return Error{"its hello has no valid nonce"};
        Result<std::string> mine =
            proof(secret_, Role::Host, view_nonce_, host_nonce_, ports_.local, ports_.peer);
        if (!mine) return Error{mine.error()};
        stage_ = Stage::Proof;
        return Step{protocol::frame(json{{"type", "challenge"},
                                         {"protocol", protocol::kVersion},
                                         {"nonce", host_nonce_},
                                         {"proof", mine.value()}}),
                    false};
    }
    if (stage_ == Stage::Proof) {
        if (type != "proof") return Error{"it did not answer the challenge with a proof"};
        // Computed with the view's role, so the host's own proof, sent back from the challenge,
        // does not match.
        Result<std::string> expected =
            proof(secret_, Role::View, view_nonce_, host_nonce_, ports_.local, ports_.peer);
        if (!expected) return Error{expected.error()};
        // A missing proof reads as empty text and cannot equal the 64 digits expected.
        if (!protocol::constant_time_equal(text_member(message, "proof"), expected.value())) {
            return Error{"its proof is wrong"};
        }
        stage_ = Stage::Done;
        return Step{"", true};
    }
    return Error{"the handshake is over"};
}

}  // namespace tw::shell::handshake
