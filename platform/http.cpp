/*
 * Judges addresses and error texts by their first characters alone.
 */
#include "platform/http.h"

namespace tw::platform {

bool is_https_url(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    return true;
}

bool is_unreachable_error(std::string_view message) {
    return message.substr(0, kUnreachablePrefix.size()) == kUnreachablePrefix;
}

}  // namespace tw::platform
