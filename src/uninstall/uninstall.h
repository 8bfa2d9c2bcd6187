// One program's uninstall: choosing the command, starting it and waiting for its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "inventory/program.h"
#include "platform/filesystem.h"
#include "platform/process.h"

namespace tw::uninstall {

struct Exited {
    std::int32_t code;        // the unsigned Windows exit code reinterpreted as signed
    bool unelevated = false;  // it ran with the signed-in user's rights, not administrator's
};
struct UninstallerMissing {
    std::string program;  // as parsed from the command, quotes removed
};
struct Failed {
    std::string message;  // final text for the user
};
// Ended before its time at the watch's request (the user skipped it, or its time ran out).
struct Ended {};
using UninstallOutcome = std::variant<Exited, UninstallerMissing, Failed, Ended>;

enum class AddSilentSwitches { No, Yes };

// Looking for the uninstaller on disk (and asking who could change it), and starting it.
struct UninstallSeams {
    platform::FileSystem& files;
    platform::Launcher& launcher;
    // Watches the started uninstaller while it runs (see platform::RunWatch); none by default.
    platform::RunWatch* watch = nullptr;
};

// The quiet command as registered, else a Windows Installer removal, else the uninstall command
// with silent switches added. The uninstaller of a per-user entry, and one that a user without
// administrator rights could have changed, is started with the signed-in user's own rights.
UninstallOutcome uninstall_program(const inventory::Program& program, UninstallSeams& os);

// Whether `uninstall_program` would start the entry's uninstaller with the signed-in user's own
// rights, as the registry and the disk stand now. False when nothing would be started.
bool runs_unelevated(const inventory::Program& program, UninstallSeams& os);

// Parses `command`, adds silent switches when asked and none is there, checks that the program
// exists, starts it and waits for the end of the uninstall; the command is a machine-wide one.
UninstallOutcome run_uninstall_command(std::string_view command, AddSilentSwitches add,
                                       UninstallSeams& os);

// msiexec.exe /x {code} /qn /norestart, without a window or console output.
UninstallOutcome run_msiexec_uninstall(std::string_view product_code, platform::Launcher& launcher,
                                       platform::RunAs run_as = platform::RunAs::ThisProcess,
                                       platform::RunWatch* watch = nullptr);

}  // namespace tw::uninstall
