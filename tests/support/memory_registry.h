// An in-memory registry with the same call semantics as the Win32 one, for tests of the scan and
// of anything else that reads or changes Uninstall entries.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace tw::testing {

struct MemoryValue {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

class MemoryRegistry final : public platform::Registry {
  public:
    struct Key {
        struct Subkey;
        std::map<std::string, MemoryValue> values;
        // Subkeys in enumeration order; names are raw UTF-16 so tests can hold invalid ones.
        // (A struct rather than a pair: a pair of a type still being defined does not build
        // with every standard library.)
        std::vector<Subkey> subkeys;
        bool deny_open = false;
        // Opening this key for writing fails with access denied (a DACL without write rights).
        bool deny_write = false;
        // RegDeleteTreeW on a subkey of this key fails with access denied, as when one of the
        // subkey's own subkeys is protected; deleting the key alone still works.
        bool deny_delete_tree = false;
    };

    // Creates every missing key on the way; `path` is backslash-separated UTF-8.
    Key& key(platform::RootKey root, std::string_view path);
    // The key at `path`, or null.
    const Key* find(platform::RootKey root, std::string_view path) const;

    // Value helpers with the bytes Windows would store.
    static MemoryValue sz(std::string_view utf8, std::uint32_t type = platform::kRegSz);
    static MemoryValue multi_sz(const std::vector<std::string>& items);
    static MemoryValue dword(std::uint32_t v);
    static MemoryValue raw(std::uint32_t type, std::vector<std::uint8_t> bytes);

    // Failures to inject: enumeration indexes that fail with an access error.
    std::set<std::uint32_t> failing_enum_indexes;
    // From this index on, every enumeration call fails with this status, whatever the index
    // (as when the key is deleted while it is enumerated).
    std::optional<std::pair<std::uint32_t, platform::RegStatus>> enum_failure_after;
    // The subkey count cannot be had.
    std::optional<platform::RegStatus> subkey_count_error;

    long long enum_calls() const { return enum_calls_; }

    int open_keys() const { return static_cast<int>(open_.size()); }
    int query_calls() const { return query_calls_; }

    platform::RegStatus open_key(platform::RootKey root, std::string_view path,
                                 platform::RegKey& out) override;
    platform::RegStatus open_subkey(platform::RegKey parent, std::u16string_view name,
                                    platform::RegKey& out) override;
    platform::RegStatus enum_subkey(platform::RegKey key, std::uint32_t index,
                                    std::u16string& name) override;
    platform::RegStatus query_value(platform::RegKey key, std::string_view value_name,
                                    std::uint32_t& type, std::uint8_t* data,
                                    std::uint32_t& size) override;
    void close_key(platform::RegKey key) override;
    platform::RegStatus subkey_count(platform::RegKey key, std::uint32_t& count) override;
    platform::RegStatus value_count(platform::RegKey key, std::uint32_t& count) override;
    platform::RegStatus open_key_for_write(platform::RootKey root, std::string_view path,
                                           platform::RegKey& out) override;
    platform::RegStatus delete_tree(platform::RegKey parent, std::string_view name) override;
    platform::RegStatus delete_key(platform::RegKey parent, std::string_view name) override;
    platform::RegStatus enum_value(platform::RegKey key, std::uint32_t index, std::u16string& name,
                                   std::uint32_t& type, std::vector<std::uint8_t>& data) override;
    platform::RegStatus create_key(platform::RootKey root, std::string_view path,
                                   platform::RegKey& out, bool& created) override;
    platform::RegStatus create_subkey(platform::RegKey parent, std::u16string_view name,
                                      platform::RegKey& out, bool& created) override;
    platform::RegStatus set_value(platform::RegKey key, std::u16string_view name,
                                  std::uint32_t type,
                                  const std::vector<std::uint8_t>& data) override;
    // set_value fails with access denied from this many successful calls on (a key that cannot
    // be written back whole).
    std::optional<int> set_value_failure_after;

  private:
    platform::RegStatus erase_subkey(platform::RegKey parent, std::string_view name,
                                     bool whole_tree);
    Key* lookup(Key& from, std::string_view path);
    platform::RegKey register_open(Key* key);

    Key machine_;
    Key user_;
    std::map<platform::RegKey, Key*> open_;
    platform::RegKey next_handle_ = 0x100;
    int query_calls_ = 0;
    long long enum_calls_ = 0;
    int set_values_ = 0;
};

struct MemoryRegistry::Key::Subkey {
    Subkey(std::u16string name, Key key) : first(std::move(name)), second(std::move(key)) {}
    std::u16string first;
    Key second;
};

}  // namespace tw::testing
