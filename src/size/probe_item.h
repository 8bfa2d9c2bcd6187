// One program whose size the page wants measured, and how a command's arguments carry a list of
// them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

}  // namespace tw::size
