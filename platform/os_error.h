// Windows error codes as the user reads them.
#pragma once

#include <cstdint>
#include <string>

namespace tw::platform {

// The system's own description of a Windows error code, without the trailing line break.
std::string system_error_message(std::uint32_t code);

// "{system description} (os error {code})", the form every operating-system error is shown in.
std::string format_os_error(std::uint32_t code);

}  // namespace tw::platform
