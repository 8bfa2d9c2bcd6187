// The opening of the view channel: host and view each prove that they know the secret without
// sending it, and bind the proof to this one connection.
//
//   view -> host  {"type":"hello","protocol":2,"nonce":NV}
//   host -> view  {"type":"challenge","protocol":2,"nonce":NH,"proof":PH}
//   view -> host  {"type":"proof","proof":PV}
//
// NV and NH are 32 fresh random bytes from each side (64 lowercase hex digits). A proof is the
// HMAC-SHA256, under the secret's 32 bytes, of the lines
//
//   tidewick-view-channel / ROLE / NV / NH / HOST-PORT / VIEW-PORT      (joined with "\n")
//
// in lowercase hex, where ROLE is "host" or "view", so that neither side's proof can be passed
// off as the other's, and the ports are the connection's two ends in decimal, each side taking
// them from its own socket. A process that sits between the two (the view connected to it, it
// connected to the host) holds two connections with different ports, so proofs relayed across
// it fail on both sides; each nonce makes a recorded proof useless for another connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/channel_proof.h"
#include "core/result.h"
#include "platform/socket.h"

namespace tw::shell::handshake {

inline constexpr std::size_t kNonceBytes = 32;
// All an unproven connection may send before the host drops it. The hello and the proof are
// about a hundred bytes each.
inline constexpr std::size_t kMaxBytes = 512;

using Role = channel_proof::Role;

// A side's proof, in lowercase hex. `secret` is the 32 raw bytes.
Result<std::string> proof(std::string_view secret, Role role, std::string_view view_nonce,
                          std::string_view host_nonce, std::uint16_t host_port,
                          std::uint16_t view_port);

// Whether `text` has the form of a nonce or a proof: 64 lowercase hex digits.
bool is_hex256(std::string_view text);

// The host's side of one connection's handshake: the hello is answered with the challenge, the
// view's proof is checked in constant time. Any other line refuses the connection.
class HostHandshake {
  public:
    // `ports` as the host's socket sees them: local is the host's port, peer the view's.
    HostHandshake(std::string secret, std::string host_nonce_hex, platform::ConnectionPorts ports);

    struct Step {
        std::string reply;    // a message to send, framed, when not empty
        bool proven = false;  // the view has proven itself
    };
    // One line from the connection; an error refuses it, with the reason.
    Result<Step> take(std::string_view line);

  private:
    enum class Stage { Hello, Proof, Done };
    Stage stage_ = Stage::Hello;
    std::string secret_;
    std::string host_nonce_;
    std::string view_nonce_;
    platform::ConnectionPorts ports_;
};

}  // namespace tw::shell::handshake
