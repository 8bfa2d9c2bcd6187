// Starting a program at the user's logon: one value under the per-user
// SOFTWARE\Microsoft\Windows\CurrentVersion\Run key, named after the program, whose data is the
// program's own executable path in double quotes and nothing else.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace tw::platform {

inline constexpr const char* kRunKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual std::optional<Error> enable() = 0;
    // Removing an entry that is not there succeeds.
    virtual std::optional<Error> disable() = 0;
    virtual bool is_enabled() = 0;
};

// The Run-key entry named `value_name` that starts `executable`, or the running executable when
// none is given. The native build has no logon entries; there it always fails.
std::unique_ptr<Autostart> make_run_key_autostart(
    const std::string& value_name, const std::optional<std::string>& executable = std::nullopt);

// The data the entry holds for `executable`: the path in double quotes.
std::string run_key_command(const std::string& executable);

}  // namespace tw::platform
