/*
 * Decides from the scheme at the front of a link whether it counts as external.
 */
#include "platform/desktop.h"

#include <array>

#include "text/text.h"

namespace tw::platform {

bool is_external_link(std::string_view url) {
    static constexpr std::array<std::string_view, 4> kSchemes{"http:", "https:", "mailto:", "tel:"};
    // Eight characters cover the longest scheme, "mailto:"; a shorter url is taken whole.
    const std::string lower = text::to_lower_ascii(url.substr(0, 8));
    for (std::string_view scheme : kSchemes) {
        if (std::string_view(lower).starts_with(scheme)) return true;
    }
    return false;
}

}  // namespace tw::platform
