// One program whose size the page wants measured.
#pragma once

#include <optional>
#include <string>

namespace tw::size {

struct SizeProbeItem {
    std::string id;  // passed through unchanged to the size event
    std::optional<std::string> install_location;
    std::optional<std::string> uninstall_string;
};

}  // namespace tw::size
