// Reads every program Windows lists as installed from the four Uninstall keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/program.h"
#include "platform/registry.h"

namespace tw::inventory {

enum class ShowSystem { No, Yes };

// Every usable entry of the four Uninstall keys, without hidden system components (unless asked
// for) and duplicates, each with its category, sorted by lowercase name. Never fails: whatever
// cannot be read is skipped.
std::vector<Program> scan_programs(platform::Registry& registry, ShowSystem show_system);

// The entry that `id` names, read afresh from its own key, exactly as a scan with system
// components would read it but without comparing it to any other entry: nothing when the id
// names no entry directly below one of the four Uninstall keys, or one without a usable
// display name. Costs one entry's reads, however many programs are installed.
std::optional<Program> read_program(platform::Registry& registry, std::string_view id);

// What makes two entries the same program: lowercase name and publisher, and the version as is.
std::string dedup_key(std::string_view display_name, const std::optional<std::string>& publisher,
                      const std::optional<std::string>& display_version);

}  // namespace tw::inventory
