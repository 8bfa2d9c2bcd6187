// One program's uninstall: choosing the command, starting it and waiting for its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "inventory/program.h"
#include "platform/filesystem.h"
#include "platform/process.h"

namespace tw::uninstall {

struct Exited {
    std::int32_t code;        // the unsigned Windows exit code reinterpreted as signed
    bool unelevated = false;  // it ran with the signed-in user's rights, not administrator's
    // Processes it started that were still running when the wait for it ended.
    std::vector<platform::LeftRunning> left_running;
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

// How long a Windows Installer removal waits while another installation holds the installer,
// before it starts and again after msiexec answered 1618, and how often it says so meanwhile.
struct InstallerWait {
    std::chrono::milliseconds bound{std::chrono::minutes(10)};
    std::chrono::milliseconds report_every{std::chrono::seconds(30)};
};

inline constexpr std::int32_t kInstallAlreadyRunning = 1618;
inline constexpr const char* kWaitingForInstaller =
    "Waiting for another installation to finish\u2026";
inline constexpr const char* kInstallerBusy = "Another installation is in progress (1618)";

// Looking for the uninstaller on disk (and asking who could change it), starting it, and
// following its work.
struct UninstallSeams {
    platform::FileSystem& files;
    platform::Launcher& launcher;
    // Whether the entry being removed is gone; asked once the uninstaller's first process has
    // ended, to stop waiting for what it left running. Unset: wait for them as long as they run.
    std::function<bool()> entry_gone = {};
    // A step of a long wait, for the user ("Waiting for another installation…").
    std::function<void(const std::string&)> progress = {};
    InstallerWait installer_wait = {};
    // How long what the uninstaller leaves running gets once its entry is gone.
    std::chrono::milliseconds grace = std::chrono::seconds(10);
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

// What `uninstall_program` would do now, as the registry and the disk stand, without starting
// anything: the command line it would start, the missing uninstaller whose entry it would
// remove, or why it would start nothing.
struct PlannedRun {
    std::string command_line;
};
using PlannedRemoval = std::variant<PlannedRun, UninstallerMissing, Failed>;
PlannedRemoval plan_removal(const inventory::Program& program, UninstallSeams& os);

// Parses `command`, adds silent switches when asked and none is there, checks that the program
// exists, starts it and waits for the end of the uninstall; the command is a machine-wide one.
UninstallOutcome run_uninstall_command(std::string_view command, AddSilentSwitches add,
                                       UninstallSeams& os);

// msiexec.exe /x {code} /qn /norestart, without a window or console output. While another
// installation holds the Windows Installer it waits first (up to `os.installer_wait`); after
// msiexec's 1618 it waits again and tries once more; still busy: `Failed` kInstallerBusy.
UninstallOutcome run_msiexec_uninstall(std::string_view product_code, UninstallSeams& os,
                                       platform::RunAs run_as = platform::RunAs::ThisProcess);

// Waits while another installation holds the Windows Installer, up to `wait.bound`, telling
// `progress` at the start and every `wait.report_every`. True once it is free.
bool wait_while_installer_busy(platform::Launcher& launcher, const InstallerWait& wait,
                               const std::function<void(const std::string&)>& progress);

}  // namespace tw::uninstall
