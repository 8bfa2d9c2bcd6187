// Reading Uninstall entry values through the registry seam and decoding their raw bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace tw::inventory {

struct RawValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

// The first read uses a buffer of this many bytes; a larger value is read again at its size.
inline constexpr std::uint32_t kFirstValueBufferBytes = 2048;

// Reads a value's type and bytes. Nothing when the value is missing or cannot be read. Type
// numbers beyond the defined registry types count as missing.
std::optional<RawValue> read_raw_value(platform::Registry& registry, platform::RegKey key,
                                       std::string_view name);

// Text from REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ data: UTF-16LE (an odd last byte ignored,
// unpaired surrogates as U+FFFD), trailing NULs removed, and for REG_MULTI_SZ the remaining NULs
// turned into line feeds. Environment references stay unexpanded. Nothing for any other type.
std::optional<std::string> decode_text(const RawValue& value);

// A number from REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN data of exactly four bytes.
std::optional<std::uint32_t> decode_number(const RawValue& value);

}  // namespace tw::inventory
