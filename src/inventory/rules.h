// The two text rules every listed program goes through: may it be removed, and which coarse
// category does it belong to. Neither touches the registry.
#pragma once

#include <optional>
#include <string_view>

namespace tw::inventory {

// True for entries the user must not remove with this program: system components, Windows
// updates, Microsoft runtimes and this program itself under any of its names.
bool is_protected_entry(std::string_view display_name, std::optional<std::string_view> publisher,
                        bool system_component);

// One of the thirteen category names; "Other" when no keyword matches.
std::string_view classify_category(std::string_view display_name,
                                   std::optional<std::string_view> publisher);

}  // namespace tw::inventory
