// Starting a program at the user's logon. The program runs with administrator rights, and the
// per-user Run key cannot start such a program (Windows skips it at logon), so the entry is a
// Task Scheduler task instead: a logon trigger for the current user, run with the highest
// rights the user has, whose one action is the program's executable path in double quotes,
// without arguments.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/result.h"

namespace tw::platform {

// Where older versions kept their logon entry, a value named like the task under the per-user
// key below. Enabling and disabling remove it, since Windows no longer starts the program
// through it.
inline constexpr const char* kRunKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual std::optional<Error> enable() = 0;
    // Removing an entry that is not there succeeds.
    virtual std::optional<Error> disable() = 0;
    virtual bool is_enabled() = 0;
};

// The logon task named `task_name` in the scheduler's root folder that starts `executable`, or
// the running executable when none is given. Task names are machine-wide: the task belongs to
// the user who last enabled it, and another user's is_enabled and disable leave it alone. The
// native build has no logon entries; there enabling always fails.
std::unique_ptr<Autostart> make_logon_task_autostart(
    const std::string& task_name, const std::optional<std::string>& executable = std::nullopt);

// The command the task runs for `executable`: the path in double quotes.
std::string logon_command(const std::string& executable);

}  // namespace tw::platform
