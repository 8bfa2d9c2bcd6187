// One program whose size the page wants measured, and how a command's arguments carry a list of
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/args.h"
#include "core/result.h"

namespace tw::size {

struct SizeProbeItem {
    std::string id;  // passed through unchanged to the size event
    std::optional<std::string> install_location;
    std::optional<std::string> uninstall_string;
};

// The array under `key`: objects with `id` (text, required), `installLocation` and
// `uninstallString` (text; null and absent both mean none).
Result<std::vector<SizeProbeItem>> probe_items_argument(const CommandArgs& args,
                                                        std::string_view key);

// What the last program list gave for each program id: the values a folder is derived from.
struct ListedFolders {
    std::optional<std::string> install_location;
    std::optional<std::string> uninstall_string;
};
using ListedPrograms = std::unordered_map<std::string, ListedFolders>;

// The items as a caller that must not choose folders may have them measured: an item whose id
// the last list gave, with the very values it gave, stays; any other keeps its id but loses its
// values, so that it is not measured (as an item without a folder is not).
std::vector<SizeProbeItem> keep_listed_folders(std::vector<SizeProbeItem> items,
                                               const ListedPrograms& listed);

}  // namespace tw::size
