// One installed program as an Uninstall registry entry describes it, the hive table and the
// program id that names an entry between the page and the native side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/registry.h"

namespace tw::inventory {

struct HiveRow {
    std::string_view name;
    platform::RootKey root;
    std::string_view uninstall_path;
};

// The four places Windows lists installed programs, in the order they are always visited. The
// WOW64 rows reach the 32-bit view through the WOW6432Node segment of their path, not a view flag.
inline constexpr std::array<HiveRow, 4> kHiveRows{{
    {"HKLM", platform::RootKey::LocalMachine,
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {"HKLM-WOW64", platform::RootKey::LocalMachine,
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {"HKCU", platform::RootKey::CurrentUser,
     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {"HKCU-WOW64", platform::RootKey::CurrentUser,
     "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};

struct Program {
    std::string id;
    std::string display_name;  // trimmed, never empty
    std::optional<std::string> publisher;
    std::optional<std::string> display_version;
    std::optional<std::string> install_date;
    std::optional<std::string> install_location;
    std::optional<std::string> uninstall_string;
    std::optional<std::string> quiet_uninstall_string;
    std::optional<std::uint64_t> estimated_size_kb;
    bool windows_installer = false;
    bool system_component = false;
    bool is_protected = false;
    std::string hive;
    std::optional<std::string> category;
    // Its uninstaller would run with the signed-in user's own rights, not administrator's; the
    // uninstall engine decides it when the list is made for the page.
    bool runs_unelevated = false;
};

// The record as the page receives it: all fifteen keys, always in this order, absent values null.
nlohmann::ordered_json to_json(const Program& program);

std::string make_program_id(const HiveRow& row, std::string_view subkey_name);

struct ProgramKeyPath {
    platform::RootKey root;
    std::string parent_path;  // relative to the root
    std::string subkey_name;
};

// Splits an id back into the root key, the parent key path and the entry's subkey name.
Result<ProgramKeyPath> parse_program_id(std::string_view id);

}  // namespace tw::inventory
