// Checking a minisign signature: Ed25519 over the file (legacy form, "Ed") or over its
// BLAKE2b-512 hash (prehashed form, "ED"), plus the signature over the trusted comment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tw::sillwork {

// Strict Base64 (standard alphabet, padding required); nothing when `text` is not Base64.
std::optional<std::string> base64_decode(std::string_view text);

// A minisign public key that has passed every check of load_public_key.
struct MinisignPublicKey {
    std::string key_id;  // 8 bytes
    std::string key;     // the 32-byte Ed25519 point
};

// Reads a minisign public key (the key file's text, its second line alone, or the Base64 of the
// whole file) and checks that it can verify anything: the algorithm "Ed", a 42-byte key, and an
// Ed25519 point that is the canonical encoding of a point of the large prime-order group (never
// the neutral point or another point of small order, such as the all-zero key). The error says
// which check failed. Only a key loaded here is ever given to libgcrypt.
Result<MinisignPublicKey> load_public_key(std::string_view text);

// Verifies `data` against `signature` with `public_key`. The key may be the public key file's
// text, its second line alone, or the Base64 of the whole file (see load_public_key); the signature
// may be the signature file's text or its Base64. Nothing when the signature is good.
std::optional<Error> verify_minisign(std::string_view public_key, std::string_view signature,
                                     std::string_view data);

// Verifies as verify_minisign does and gives the signature's trusted comment, whose own
// signature (made over the file's signature and the comment) has been checked with the same key.
Result<std::string> verified_trusted_comment(std::string_view public_key,
                                             std::string_view signature, std::string_view data);

}  // namespace tw::sillwork
