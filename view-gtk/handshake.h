// The view's part of the channel's opening (the host's side and the messages are described in
// shell/handshake.h and shell/README.md): both sides prove that they know the secret with an
// HMAC-SHA256 over both nonces and the connection's ports, so the secret never travels and a
// proof is good for one connection only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel_proof.h"

namespace view {

inline constexpr std::size_t kNonceBytes = 32;

using Role = tw::channel_proof::Role;

// The 32 bytes written as 64 hex digits, or nothing when `hex` is not that.
std::optional<std::string> secret_from_hex(std::string_view hex);

// 32 fresh bytes from the system's random source, in lowercase hex; empty if it failed.
std::string fresh_nonce();

// Whether `text` is 64 lowercase hex digits, the form of a nonce and of a proof.
bool is_hex256(std::string_view text);

// A side's proof in lowercase hex; empty if the library failed.
std::string proof(std::string_view secret, Role role, std::string_view view_nonce,
                  std::string_view host_nonce, std::uint16_t host_port, std::uint16_t view_port);

// Compares without an early exit, so that timing says nothing of where two proofs differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace view
