// The native build has no Windows folders and no shortcut files: the scan's portable logic is
// tested against doubles.
#include <chrono>

#include "platform/filesystem.h"
#include "platform/known_places.h"

namespace tw::platform {

KnownPlaces known_places() {
    return {};
}

std::optional<std::string> shortcut_target(std::string_view) {
    return std::nullopt;
}

std::uint64_t file_time_now() {
    // Seconds between 1601-01-01 and 1970-01-01.
    constexpr std::uint64_t kEpochSeconds = 11644473600ULL;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(since.count()) / 100 + kEpochSeconds * 10000000ULL;
}

}  // namespace tw::platform
