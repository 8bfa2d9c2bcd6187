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
    if (status == ERROR_SUCCESS) out = from_hkey(key);
    return status;
}

}  // namespace

RegStatus Win32Registry::open_key(RootKey root, std::string_view path, RegKey& out) {
    const std::wstring wide_path = widen(path);
    if (wide_path.empty() && !path.empty()) return ERROR_INVALID_PARAMETER;
    return open(root_hkey(root), wide_path, out);
}

RegStatus Win32Registry::open_subkey(RegKey parent, std::u16string_view name, RegKey& out) {
    return open(to_hkey(parent),
                std::wstring(reinterpret_cast<const wchar_t*>(name.data()), name.size()), out);
}

RegStatus Win32Registry::enum_subkey(RegKey key, std::uint32_t index, std::u16string& name) {
    wchar_t buffer[kSubkeyNameBufferUnits];
    DWORD length = kSubkeyNameBufferUnits;
    const LSTATUS status =
        RegEnumKeyExW(to_hkey(key), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) name.assign(reinterpret_cast<const char16_t*>(buffer), length);
    return status;
}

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
    const LSTATUS status = RegOpenKeyExW(root_hkey(root), wide_path.c_str(), 0, KEY_WRITE, &key);
    if (status == ERROR_SUCCESS) out = from_hkey(key);
    return status;
}

// An empty name would make both calls act on the parent key itself: refused before any call.
RegStatus Win32Registry::delete_tree(RegKey parent, std::string_view name) {
    const std::wstring wide_name = widen(name);
    if (wide_name.empty()) return ERROR_INVALID_PARAMETER;
    return RegDeleteTreeW(to_hkey(parent), wide_name.c_str());
}

RegStatus Win32Registry::delete_key(RegKey parent, std::string_view name) {
    const std::wstring wide_name = widen(name);
    if (wide_name.empty()) return ERROR_INVALID_PARAMETER;
    return RegDeleteKeyExW(to_hkey(parent), wide_name.c_str(), 0, 0);
}

}  // namespace tw::platform::win32
