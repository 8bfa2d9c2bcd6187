/*
 * Declares the implementation of the Registry interface that works on the live Windows registry. A
 * key comes from one of the open or create calls, is passed to the calls that read, list or change
 * it, and is given back through close_key. Results travel through reference parameters while the
 * RegStatus tells how the call went. The class declares no data members, so what ties one call to
 * the next is the key the caller holds.
 */
#pragma once

#include "platform/registry.h"

namespace tw::platform::win32 {

// The real registry. Keys are opened with KEY_READ and no view flag: the 32-bit view is reached
// through the WOW6432Node segment of a path.
class Win32Registry final : public Registry {
  public:
    RegStatus open_key(RootKey root, std::string_view path, RegKey& out) override;
    // Takes UTF-16, the form enum_subkey hands out, so a listed name can be opened without
    // conversion.
    RegStatus open_subkey(RegKey parent, std::u16string_view name, RegKey& out) override;
    RegStatus enum_subkey(RegKey key, std::uint32_t index, std::u16string& name) override;
    RegStatus query_value(RegKey key, std::string_view value_name, std::uint32_t& type,
                          std::uint8_t* data, std::uint32_t& size) override;
    void close_key(RegKey key) override;
    RegStatus subkey_count(RegKey key, std::uint32_t& count) override;
    RegStatus value_count(RegKey key, std::uint32_t& count) override;
    RegStatus open_key_for_write(RootKey root, std::string_view path, RegKey& out) override;
    RegStatus delete_tree(RegKey parent, std::string_view name) override;
    RegStatus delete_key(RegKey parent, std::string_view name) override;
    RegStatus enum_value(RegKey key, std::uint32_t index, std::u16string& name, std::uint32_t& type,
                         std::vector<std::uint8_t>& data) override;
    RegStatus create_key(RootKey root, std::string_view path, RegKey& out, bool& created) override;
    RegStatus create_subkey(RegKey parent, std::u16string_view name, RegKey& out,
                            bool& created) override;
    RegStatus set_value(RegKey key, std::u16string_view name, std::uint32_t type,
                        const std::vector<std::uint8_t>& data) override;
};

}  // namespace tw::platform::win32
