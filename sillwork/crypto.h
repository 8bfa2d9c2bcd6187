// libgcrypt, made ready once per process, and the keyed hash the view channel's handshake uses.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tw::sillwork {

// Initialises libgcrypt the first time it is called; every user of the library calls it first.
void init_gcrypt();

// HMAC-SHA256 of `data` under `key`: 32 raw bytes.
Result<std::string> hmac_sha256(std::string_view key, std::string_view data);

}  // namespace tw::sillwork
