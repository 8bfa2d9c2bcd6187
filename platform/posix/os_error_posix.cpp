// The native build has no Windows message table; these are the texts Windows gives for the codes
// the portable logic meets, so that messages read the same in tests as on Windows.
#include <array>
#include <utility>

#include "platform/os_error.h"

namespace tw::platform {

std::string system_error_message(std::uint32_t code) {
    static constexpr std::array<std::pair<std::uint32_t, const char*>, 9> kMessages{{
        {2, "The system cannot find the file specified."},
        {3, "The system cannot find the path specified."},
        {5, "Access is denied."},
        {15, "The system cannot find the drive specified."},
        {53, "The network path was not found."},
        {67, "The network name cannot be found."},
        {193, "%1 is not a valid Win32 application."},
        {740, "The requested operation requires elevation."},
        {1314, "A required privilege is not held by the client."},
    }};
    for (const auto& [known, text] : kMessages) {
        if (known == code) return text;
    }
    return "Unknown error";
}

std::string format_os_error(std::uint32_t code) {
    return system_error_message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tw::platform
