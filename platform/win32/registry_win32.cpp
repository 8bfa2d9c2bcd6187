/*
 * Carries registry operations to the Win32 Reg calls and hands their status codes back unchanged,
 * so callers compare against ERROR_SUCCESS and its kin. A RegKey is the HKEY itself, cast; one
 * obtained by opening or creating belongs to the caller until close_key. Paths and names given as
 * std::string_view go through widen, while UTF-16 names are copied unit for unit, so names from
 * enumeration can be passed back exactly.
 */
#include "platform/win32/registry_win32.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace tw::platform::win32 {

namespace {

HKEY to_hkey(RegKey key) {
    return reinterpret_cast<HKEY>(key);
}
RegKey from_hkey(HKEY key) {
    return reinterpret_cast<RegKey>(key);
}

HKEY root_hkey(RootKey root) {
    return root == RootKey::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

RegStatus open(HKEY parent, const std::wstring& path, RegKey& out) {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key);
    // On failure the caller's key is left untouched, so there is nothing to close.
    if (status == ERROR_SUCCESS) out = from_hkey(key);
    return status;
}

}  // namespace

RegStatus Win32Registry::open_key(RootKey root, std::string_view path, RegKey& out) {
    const std::wstring wide_path = widen(path);
    // A non-empty path that widens to nothing is refused, because an empty path would open the
    // root itself. A path that is empty from the start may do just that.
    if (wide_path.empty() && !path.empty()) return ERROR_INVALID_PARAMETER;
    return open(root_hkey(root), wide_path, out);
}

RegStatus Win32Registry::open_subkey(RegKey parent, std::u16string_view name, RegKey& out) {
    return open(to_hkey(parent),
                std::wstring(reinterpret_cast<const wchar_t*>(name.data()), name.size()), out);
}

RegStatus Win32Registry::enum_subkey(RegKey key, std::uint32_t index, std::u16string& name) {
    wchar_t buffer[kSubkeyNameBufferUnits];
    // Goes in as the capacity with the terminator and comes back as the name's length without it.
    // A longer name gives ERROR_MORE_DATA, and an index past the last subkey ERROR_NO_MORE_ITEMS.
    DWORD length = kSubkeyNameBufferUnits;
    const LSTATUS status =
        RegEnumKeyExW(to_hkey(key), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) name.assign(reinterpret_cast<const char16_t*>(buffer), length);
    return status;
}

// Type and size are written back on failure too: with ERROR_MORE_DATA, size holds the bytes
// needed. Null data asks for the size alone. String data comes as stored, perhaps without a
// terminator.
RegStatus Win32Registry::query_value(RegKey key, std::string_view value_name, std::uint32_t& type,
                                     std::uint8_t* data, std::uint32_t& size) {
    const std::wstring wide_name = widen(value_name);
    DWORD value_type = 0;
    DWORD value_size = size;
    const LSTATUS status =
        RegQueryValueExW(to_hkey(key), wide_name.c_str(), nullptr, &value_type, data, &value_size);
    type = value_type;
    size = value_size;
    return status;
}

void Win32Registry::close_key(RegKey key) {
    RegCloseKey(to_hkey(key));
}

RegStatus Win32Registry::subkey_count(RegKey key, std::uint32_t& count) {
    DWORD subkeys = 0;
    const LSTATUS status =
        RegQueryInfoKeyW(to_hkey(key), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) count = subkeys;
    return status;
}

RegStatus Win32Registry::value_count(RegKey key, std::uint32_t& count) {
    DWORD values = 0;
    const LSTATUS status =
        RegQueryInfoKeyW(to_hkey(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &values, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) count = values;
    return status;
}

RegStatus Win32Registry::open_key_for_write(RootKey root, std::string_view path, RegKey& out) {
    const std::wstring wide_path = widen(path);
    if (wide_path.empty() && !path.empty()) return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    // KEY_WRITE holds no right to query values or enumerate subkeys, so this key does not serve
    // the reading methods.
    const LSTATUS status = RegOpenKeyExW(root_hkey(root), wide_path.c_str(), 0, KEY_WRITE, &key);
    if (status == ERROR_SUCCESS) out = from_hkey(key);
    return status;
}

// An empty name would make both calls act on the parent key itself: refused before any call.
RegStatus Win32Registry::delete_tree(RegKey parent, std::string_view name) {
    const std::wstring wide_name = widen(name);
    if (wide_name.empty()) return ERROR_INVALID_PARAMETER;
    // Removes the named key too, along with everything beneath it.
    return RegDeleteTreeW(to_hkey(parent), wide_name.c_str());
}

RegStatus Win32Registry::delete_key(RegKey parent, std::string_view name) {
    const std::wstring wide_name = widen(name);
    if (wide_name.empty()) return ERROR_INVALID_PARAMETER;
    // Unlike delete_tree, this fails when the key still has subkeys.
    return RegDeleteKeyExW(to_hkey(parent), wide_name.c_str(), 0, 0);
}

// Value names reach 16383 units; the data is asked for its size first and read again when it
// grew in between.
RegStatus Win32Registry::enum_value(RegKey key, std::uint32_t index, std::u16string& name,
                                    std::uint32_t& type, std::vector<std::uint8_t>& data) {
    // Room for 16383 units and the terminator.
    std::vector<wchar_t> buffer(16384);
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD name_length = static_cast<DWORD>(buffer.size());
        DWORD value_type = 0;
        DWORD size = 0;
        LSTATUS status = RegEnumValueW(to_hkey(key), index, buffer.data(), &name_length, nullptr,
                                       &value_type, nullptr, &size);
        // This is also the normal end of an enumeration, with ERROR_NO_MORE_ITEMS.
        if (status != ERROR_SUCCESS) return status;
        data.assign(size, 0);
        // The first call replaced the capacity with the name's length. For "Path" that is 4, which
        // leaves no room for the terminator and would fail the second call.
        name_length = static_cast<DWORD>(buffer.size());
        status = RegEnumValueW(to_hkey(key), index, buffer.data(), &name_length, nullptr,
                               &value_type, data.empty() ? nullptr : data.data(), &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return status;
        // The value may have shrunk since it was measured: 10 bytes asked for and 6 read leaves 6.
        data.resize(size);
        // Name and type change only on success, whereas data may already have been resized when an
        // error is returned.
        name.assign(reinterpret_cast<const char16_t*>(buffer.data()), name_length);
        type = value_type;
        return ERROR_SUCCESS;
    }
    // The value outgrew its measured size on all four attempts.
    return ERROR_MORE_DATA;
}

namespace {

RegStatus create(HKEY parent, const std::wstring& path, RegKey& out, bool& created) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Missing keys along the path are created as well, and an existing key is simply opened.
    const LSTATUS status = RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0,
                                           KEY_READ | KEY_WRITE, nullptr, &key, &disposition);
    if (status == ERROR_SUCCESS) {
        out = from_hkey(key);
        // False when the key was already there, which lets a caller tell its own new keys from
        // older ones.
        created = disposition == REG_CREATED_NEW_KEY;
    }
    return status;
}

}  // namespace

RegStatus Win32Registry::create_key(RootKey root, std::string_view path, RegKey& out,
                                    bool& created) {
    const std::wstring wide_path = widen(path);
    // Stricter than open_key: an empty path is refused too, since it would name the root rather
    // than a key to create.
    if (wide_path.empty()) return ERROR_INVALID_PARAMETER;
    return create(root_hkey(root), wide_path, out, created);
}

RegStatus Win32Registry::create_subkey(RegKey parent, std::u16string_view name, RegKey& out,
                                       bool& created) {
    if (name.empty()) return ERROR_INVALID_PARAMETER;
    return create(to_hkey(parent),
                  std::wstring(reinterpret_cast<const wchar_t*>(name.data()), name.size()), out,
                  created);
}

// For string types the system adds a terminator to data that lacks one when the unit just past
// the data is zero: a guard of non-zero bytes after the data keeps the count as given.
RegStatus Win32Registry::set_value(RegKey key, std::u16string_view name, std::uint32_t type,
                                   const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> guarded(data);
    // One unit "A" is stored as 41 00 and followed here by FF FF FF FF. The size passed below is
    // that of data, 2, so the guard itself is never stored.
    guarded.insert(guarded.end(), 4, 0xFF);
    const std::wstring wide_name(reinterpret_cast<const wchar_t*>(name.data()), name.size());
    return RegSetValueExW(to_hkey(key), wide_name.c_str(), 0, type, guarded.data(),
                          static_cast<DWORD>(data.size()));
}

}  // namespace tw::platform::win32
