// Bytes from the operating system's cryptographic random source.
#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"

namespace tw::platform {

// `count` random bytes, or an error when the system source fails (never a weaker fallback).
Result<std::string> secure_random_bytes(std::size_t count);

}  // namespace tw::platform
