// The registry as the inventory sees it: a narrow, Win32-shaped seam. Key and value names cross it
// in UTF-8 except subkey names from enumeration, which stay raw UTF-16 so that the portable code
// decides what to do with names that are not valid UTF-16. Value data crosses as raw bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os_error.h"

namespace tw::platform {

// Win32 status codes (see os_error.h), as the registry calls return them.
using RegStatus = long;
inline constexpr RegStatus kRegOk = kErrorSuccess;

// Registry value types by their Win32 numbers.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;
inline constexpr std::uint32_t kRegNone = 0;

enum class RootKey { LocalMachine, CurrentUser };

// An open key. 0 is never a valid key.
using RegKey = std::uintptr_t;

// The size of the name buffer handed to subkey enumeration, in UTF-16 units.
inline constexpr std::uint32_t kSubkeyNameBufferUnits = 2048;

class Registry {
  public:
    virtual ~Registry() = default;

    // Opens `path` below a root key for reading, without a registry-view flag.
    virtual RegStatus open_key(RootKey root, std::string_view path, RegKey& out) = 0;
    // Opens the direct subkey `name` of an open key for reading.
    virtual RegStatus open_subkey(RegKey parent, std::u16string_view name, RegKey& out) = 0;
    // The name of the subkey at `index`; kErrorNoMoreItems past the last one.
    virtual RegStatus enum_subkey(RegKey key, std::uint32_t index, std::u16string& name) = 0;
    // Reads a value into `data`, which holds `size` bytes. On kRegOk `size` is the byte count
    // written; on kErrorMoreData it is the size needed. `type` is set on both.
    virtual RegStatus query_value(RegKey key, std::string_view value_name, std::uint32_t& type,
                                  std::uint8_t* data, std::uint32_t& size) = 0;
    virtual void close_key(RegKey key) = 0;
    // How many subkeys an open key has (RegQueryInfoKeyW).
    virtual RegStatus subkey_count(RegKey key, std::uint32_t& count) = 0;
    // How many values an open key has (RegQueryInfoKeyW). The default cannot tell.
    virtual RegStatus value_count(RegKey, std::uint32_t&) { return kErrorCallNotImplemented; }

    // Deleting a leftover entry. The defaults refuse (ERROR_CALL_NOT_IMPLEMENTED), so a seam
    // that only reads can never delete by accident.
    // Opens `path` below a root key with KEY_WRITE, without a registry-view flag.
    virtual RegStatus open_key_for_write(RootKey, std::string_view, RegKey&) {
        return kErrorCallNotImplemented;
    }
    // RegDeleteTreeW: the subkey `name` of `parent` with all its values and subkeys.
    virtual RegStatus delete_tree(RegKey, std::string_view) { return kErrorCallNotImplemented; }
    // RegDeleteKeyExW without a view flag: the subkey `name` of `parent`, which must be empty.
    virtual RegStatus delete_key(RegKey, std::string_view) { return kErrorCallNotImplemented; }

    // Quarantining keys: every value read exactly, keys made again and values written back
    // exactly. The defaults refuse, as above.
    // The value at `index` of an open key: its name as raw UTF-16, its type and its bytes as
    // stored; kErrorNoMoreItems past the last one.
    virtual RegStatus enum_value(RegKey, std::uint32_t, std::u16string&, std::uint32_t&,
                                 std::vector<std::uint8_t>&) {
        return kErrorCallNotImplemented;
    }
    // Makes `path` below a root key, with the keys above it that are missing, and opens it for
    // reading and writing, without a registry-view flag. `created` tells a new key from one that
    // was there.
    virtual RegStatus create_key(RootKey, std::string_view, RegKey&, bool&) {
        return kErrorCallNotImplemented;
    }
    // The same for the direct subkey `name` of an open key.
    virtual RegStatus create_subkey(RegKey, std::u16string_view, RegKey&, bool&) {
        return kErrorCallNotImplemented;
    }
    // Stores a value with exactly these bytes, whatever its type says they should hold (a
    // string without its terminator stays one).
    virtual RegStatus set_value(RegKey, std::u16string_view, std::uint32_t,
                                const std::vector<std::uint8_t>&) {
        return kErrorCallNotImplemented;
    }
};

// Owns an open key: opens and takes ownership in one statement, closes on every path out.
//   UniqueRegKey key(registry);
//   if (key.open(root, path) != kRegOk) return;
class UniqueRegKey {
  public:
    explicit UniqueRegKey(Registry& registry) : registry_(&registry) {}
    UniqueRegKey(const UniqueRegKey&) = delete;
    UniqueRegKey& operator=(const UniqueRegKey&) = delete;
    UniqueRegKey(UniqueRegKey&& other) noexcept
        : registry_(other.registry_), key_(std::exchange(other.key_, 0)) {}
    UniqueRegKey& operator=(UniqueRegKey&& other) noexcept {
        if (this != &other) {
            reset();
            registry_ = other.registry_;
            key_ = std::exchange(other.key_, 0);
        }
        return *this;
    }
    ~UniqueRegKey() { reset(); }

    // Each opener closes what was held first and holds the new key only on kRegOk.
    RegStatus open(RootKey root, std::string_view path) {
        reset();
        return registry_->open_key(root, path, key_);
    }
    RegStatus open_subkey(RegKey parent, std::u16string_view name) {
        reset();
        return registry_->open_subkey(parent, name, key_);
    }
    RegStatus open_for_write(RootKey root, std::string_view path) {
        reset();
        return registry_->open_key_for_write(root, path, key_);
    }

    RegKey get() const { return key_; }
    void reset() {
        if (key_ != 0) registry_->close_key(std::exchange(key_, 0));
    }

  private:
    Registry* registry_;
    RegKey key_ = 0;
};

}  // namespace tw::platform
