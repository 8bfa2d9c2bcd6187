#include "uninstall/uninstall.h"

#include <algorithm>
#include <array>
#include <optional>

#include "text/windows_command_line.h"
#include "platform/os_error.h"
#include "text/text.h"
#include "text/windows_path.h"
#include "uninstall/command.h"
#include "uninstall/run_as.h"
#include "uninstall/system_variables.h"

namespace tw::uninstall {

namespace {

constexpr std::string_view kNoCommand = "No uninstall command available";

std::int32_t as_signed(std::uint32_t code) {
    return static_cast<std::int32_t>(code);
}

Exited exited(const platform::LaunchResult& result) {
    return Exited{as_signed(result.exit_code), result.unelevated, result.left_running};
}

// Once the uninstaller's first process has ended and its entry is gone, what it left running
// gets the grace period, no more; while the entry is there its copies are still at work.
platform::AfterFirstExit after_first_exit(const UninstallSeams& os) {
    platform::AfterFirstExit after;
    after.work_done = os.entry_gone;
    after.grace = os.grace;
    return after;
}

// A drive or share that is not there says nothing about the uninstaller on it: reporting it
// missing would delete the entries of every program on an unplugged disk.
bool means_volume_unavailable(std::uint32_t code) {
    return code == platform::kErrorInvalidDrive || code == platform::kErrorBadNetpath ||
           code == platform::kErrorBadNetName;
}

Failed location_unavailable(const std::string& program) {
    return Failed{"Uninstaller location not available (" + program +
                  "): its drive or network share cannot be reached"};
}

bool root_unreachable(const std::string& root, platform::FileSystem& files) {
    const auto kind = files.probe_path(root);
    return kind == platform::PathKind::NotFound || kind == platform::PathKind::VolumeUnavailable;
}

Failed not_understood(std::string_view reason, std::string_view what) {
    return Failed{"Uninstall command not understood (" + std::string(reason) +
                  "), so its entry is kept: " + std::string(what)};
}

// What looking for one reading's program found.
enum class Found {
    File,         // an existing file
    MayExist,     // a bare name for the launcher's search, or a file the system would not describe
    Absent,       // verifiably not there, on a volume that answers
    Unreachable,  // its drive or share cannot be reached
    Misread,      // the text cannot be a program path as written
};

struct Look {
    Found found;
    std::string reason;  // for Misread
};

Look look_for(const std::string& program, platform::FileSystem& files) {
    if (program.find('"') != std::string::npos) {
        return {Found::Misread, "its program part holds a double quote"};
    }
    if (program.find('%') != std::string::npos) {
        return {Found::Misread, "its program part holds an environment reference"};
    }
    if (!text::has_path_separator(std::string_view(program))) return {Found::MayExist, {}};
    const std::string root = path_root(text::strip_extended_length_marker(program));
    if (root.empty()) return {Found::Misread, "its program is not a full path"};
    switch (files.probe_path(program)) {
        case platform::PathKind::RegularFile:
            return {Found::File, {}};
        case platform::PathKind::Unknown:
            return {Found::MayExist, {}};
        case platform::PathKind::InvalidName:
            return {Found::Misread, "its program part is not a valid file name"};
        case platform::PathKind::VolumeUnavailable:
            return {Found::Unreachable, {}};
        case platform::PathKind::NotFound:
        case platform::PathKind::Directory:
            break;
    }
    if (root_unreachable(root, files)) return {Found::Unreachable, {}};
    return {Found::Absent, {}};
}

// Whose entry a command comes from: the signed-in user's own (an HKCU row), or the machine's.
struct Scope {
    bool per_user = false;
};

// The program part with its environment references expanded, as Windows does for the
// expandable strings uninstall entries often hold (%ProgramFiles%\App\unins000.exe): in a
// machine-wide command only the system's folders (anything else is an error, naming it); in a
// user's own command that user's variables, as the program will run as that user.
Result<std::string> expanded(const std::string& program, Scope scope, UninstallSeams& os) {
    if (program.find('%') == std::string::npos) return program;
    if (!scope.per_user) return expand_system_variables(program, os.launcher);
    return os.launcher.expand_user_environment(program).value_or(program);
}

using Resolution = std::variant<ParsedCommand, UninstallerMissing, Failed>;

// Which program a command means, checked on disk. A reading that names a file (or may) is run;
// the command counts as naming a missing uninstaller only when every way of reading it names
// nothing on a volume that answers; anything else keeps the entry.
Resolution resolve_command(std::string_view command, UninstallSeams& os, Scope scope) {
    const std::string trimmed = text::trim_unicode(before_first_nul(command));
    if (trimmed.empty()) return Failed{"Could not parse uninstall command: " + trimmed};
    const CommandReadings readings = read_command(trimmed);
    if (readings.malformed) return not_understood(*readings.malformed, trimmed);
    if (readings.runnable.empty()) return Failed{"Could not parse uninstall command: " + trimmed};

    std::optional<std::string> first_absent;
    for (const CommandReading& reading : readings.runnable) {
        const auto expansion = expanded(reading.program, scope, os);
        if (!expansion) return not_understood(expansion.error(), reading.program);
        const std::string& program = expansion.value();
        const Look look = look_for(program, os.files);
        switch (look.found) {
            case Found::File:
            case Found::MayExist: {
                ParsedCommand parsed = reading.parsed();
                parsed.program = program;
                return parsed;
            }
            case Found::Unreachable:
                return location_unavailable(program);
            case Found::Misread:
                return not_understood(look.reason, program);
            case Found::Absent:
                if (!first_absent) first_absent = program;
                break;
        }
    }
    for (const CommandReading& reading : readings.suspect) {
        const auto expansion = expanded(reading.program, scope, os);
        if (!expansion) return not_understood(expansion.error(), reading.program);
        const std::string& program = expansion.value();
        const Look look = look_for(program, os.files);
        if (look.found == Found::Unreachable) return location_unavailable(program);
        if (look.found != Found::Absent) {
            return not_understood("it can also be read as the program " + program, trimmed);
        }
    }
    return UninstallerMissing{*first_absent};
}

platform::RunAs run_as_for(Scope scope, const std::string& program, UninstallSeams& os) {
    return reason_to_run_unelevated(scope.per_user, program, os.files)
               ? platform::RunAs::SignedInUser
               : platform::RunAs::ThisProcess;
}

// An uninstaller that demands administrator rights, started with the user's own because of
// `why`: it is not given them, and the user is told why.
Failed refused_rights(const std::string& program, const std::string& why) {
    return Failed{"The uninstaller " + program +
                  " asks for administrator rights, which it is not given because " + why};
}

// The installer's silent switches, added when `add` allows and the command has none of its own.
void add_silent_switches(ParsedCommand& command, AddSilentSwitches add) {
    if (add == AddSilentSwitches::Yes && !has_silent_switch(command.args)) {
        for (auto& s : silent_switches_for(command.program)) command.args.push_back(std::move(s));
    }
}

// msiexec's arguments for removing a product without a window and without a restart.
std::vector<std::string> msiexec_removal_args(std::string_view product_code) {
    return {"/x", std::string(product_code), "/qn", "/norestart"};
}

UninstallOutcome launch(ParsedCommand chosen, AddSilentSwitches add, UninstallSeams& os,
                        Scope scope) {
    add_silent_switches(chosen, add);
    const bool no_window = add == AddSilentSwitches::No || has_silent_switch(chosen.args);

    // cmd.exe re-parses a batch file's command line; what it could misread is never passed.
    if (text::is_batch_file(chosen.program)) {
        if (auto reason = text::cmd_unsafe_reason(chosen.program)) {
            return Failed{"Cannot run the batch file " + chosen.program + " safely: " + *reason};
        }
        for (const auto& arg : chosen.args) {
            if (auto reason = text::cmd_unsafe_reason(arg)) {
                return Failed{"Cannot pass the argument " + arg + " to the batch file " +
                              chosen.program + " safely: " + *reason};
            }
        }
    }

    platform::LaunchRequest request;
    request.program = chosen.program;
    request.args = chosen.args;
    request.window = no_window ? platform::ChildWindow::None : platform::ChildWindow::Allowed;
    const std::optional<std::string> unelevated_because =
        reason_to_run_unelevated(scope.per_user, chosen.program, os.files);
    request.run_as =
        unelevated_because ? platform::RunAs::SignedInUser : platform::RunAs::ThisProcess;
    request.after_first_exit = after_first_exit(os);
    request.watch = os.watch;
    const auto result = os.launcher.run_and_wait(request);
    switch (result.kind) {
        case platform::LaunchResult::Kind::Exited:
            return exited(result);
        case platform::LaunchResult::Kind::Ended:
            return Ended{};
        case platform::LaunchResult::Kind::NotFound:
            // A bare name found nowhere says nothing about where the program may be.
            return Failed{"Uninstaller not found (" + chosen.program +
                          "): it is named without a folder and the system's search did not find "
                          "it, so its entry is kept"};
        case platform::LaunchResult::Kind::Refused:
            return Failed{result.message};
        case platform::LaunchResult::Kind::OsError:
            break;
    }
    if (means_volume_unavailable(result.os_error)) return location_unavailable(chosen.program);
    if (unelevated_because && result.os_error == platform::kErrorElevationRequired) {
        return refused_rights(chosen.program, *unelevated_because);
    }
    // The program was looked for before the launch; an error now (a path too long to start, a
    // file that vanished a moment ago) never turns it into a missing one.
    return Failed{"Failed to start uninstaller (" + chosen.program +
                  "): " + platform::format_os_error(result.os_error)};
}

UninstallOutcome finish(Resolution resolution, AddSilentSwitches add, UninstallSeams& os,
                        Scope scope) {
    if (auto* parsed = std::get_if<ParsedCommand>(&resolution)) {
        return launch(std::move(*parsed), add, os, scope);
    }
    if (auto* missing = std::get_if<UninstallerMissing>(&resolution)) return *missing;
    return std::get<Failed>(std::move(resolution));
}

}  // namespace

UninstallOutcome run_uninstall_command(std::string_view command, AddSilentSwitches add,
                                       UninstallSeams& os) {
    return finish(resolve_command(command, os, Scope{}), add, os, Scope{});
}

bool wait_while_installer_busy(platform::Launcher& launcher, const InstallerWait& wait,
                               const std::function<void(const std::string&)>& progress) {
    using std::chrono::milliseconds;
    if (launcher.wait_for_installer(milliseconds(0)) == platform::InstallerState::Free) {
        return true;
    }
    milliseconds waited(0);
    while (waited < wait.bound) {
        if (progress) progress(kWaitingForInstaller);
        // A report interval of nothing would never get anywhere: a step is at least 1 ms.
        const milliseconds step =
            std::max(milliseconds(1), std::min(wait.report_every, wait.bound - waited));
        if (launcher.wait_for_installer(step) == platform::InstallerState::Free) return true;
        waited += step;
    }
    return false;
}

namespace {

UninstallOutcome run_msiexec_once(std::string_view product_code, platform::Launcher& launcher,
                                  platform::RunAs run_as, const UninstallSeams& os) {
    platform::LaunchRequest request;
    request.program = "msiexec.exe";
    request.args = msiexec_removal_args(product_code);
    request.window = platform::ChildWindow::None;
    request.streams = platform::StandardStreams::Discard;
    request.run_as = run_as;
    request.after_first_exit = after_first_exit(os);
    request.watch = os.watch;
    const auto result = launcher.run_and_wait(request);
    switch (result.kind) {
        case platform::LaunchResult::Kind::Exited:
            return exited(result);
        case platform::LaunchResult::Kind::Ended:
            return Ended{};
        case platform::LaunchResult::Kind::NotFound:
            return Failed{"Failed to start msiexec: " +
                          platform::format_os_error(platform::kErrorFileNotFound)};
        case platform::LaunchResult::Kind::Refused:
            return Failed{"Failed to start msiexec: " + result.message};
        case platform::LaunchResult::Kind::OsError:
            break;
    }
    if (run_as == platform::RunAs::SignedInUser &&
        result.os_error == platform::kErrorElevationRequired) {
        return refused_rights("msiexec.exe", "its entry is the signed-in user's own");
    }
    return Failed{"Failed to start msiexec: " + platform::format_os_error(result.os_error)};
}

bool says_installer_busy(const UninstallOutcome& outcome) {
    const auto* done = std::get_if<Exited>(&outcome);
    return done != nullptr && done->code == kInstallAlreadyRunning;
}

}  // namespace

UninstallOutcome run_msiexec_uninstall(std::string_view product_code, UninstallSeams& os,
                                       platform::RunAs run_as) {
    // msiexec would only answer 1618 while another installation runs: wait for it first.
    if (!wait_while_installer_busy(os.launcher, os.installer_wait, os.progress)) {
        return Failed{kInstallerBusy};
    }
    UninstallOutcome outcome = run_msiexec_once(product_code, os.launcher, run_as, os);
    if (!says_installer_busy(outcome)) return outcome;
    // Another installation took the installer between the look and the start.
    if (!wait_while_installer_busy(os.launcher, os.installer_wait, os.progress)) {
        return Failed{kInstallerBusy};
    }
    outcome = run_msiexec_once(product_code, os.launcher, run_as, os);
    if (says_installer_busy(outcome)) return Failed{kInstallerBusy};
    return outcome;
}

namespace {

// A command value as Windows would read it (up to its first NUL), trimmed; nothing when blank.
std::optional<std::string> command_value(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string command = text::trim_unicode(before_first_nul(*value));
    if (command.empty()) return std::nullopt;
    return command;
}

// How an entry is removed when its quiet command is not used: a Windows Installer removal by
// the entry's own product code, else its uninstall command with silent switches.
struct MsiRemoval {
    std::string code;
};
using Plan = std::variant<MsiRemoval, Resolution, Failed>;

Plan plan_without_quiet_command(const inventory::Program& program, UninstallSeams& os,
                                Scope scope) {
    if (program.windows_installer) {
        const auto cut = program.id.rfind('\\');
        const std::string subkey = text::trim_unicode(
            cut == std::string::npos ? std::string_view(program.id)
                                     : std::string_view(program.id).substr(cut + 1));
        if (is_braced_product_code(subkey)) return MsiRemoval{subkey};
    }
    const auto command = command_value(program.uninstall_string);
    if (!command) return Failed{std::string(kNoCommand)};
    // Only a command that runs msiexec itself is turned into a removal by its product code.
    if (auto code = msi_product_code_from_command(*command)) return MsiRemoval{*code};
    return resolve_command(*command, os, scope);
}

// What removing an entry comes to before anything is started: a Windows Installer removal, a
// command to start, or an outcome already known.
struct Start {
    ParsedCommand command;
    AddSilentSwitches add;
};
using Choice = std::variant<MsiRemoval, Start, UninstallOutcome>;

Choice choice_of(Resolution resolution, AddSilentSwitches add) {
    if (auto* parsed = std::get_if<ParsedCommand>(&resolution))
        return Start{std::move(*parsed), add};
    if (auto* missing = std::get_if<UninstallerMissing>(&resolution)) {
        return UninstallOutcome{*missing};
    }
    return UninstallOutcome{std::get<Failed>(std::move(resolution))};
}

Choice choice_of(Plan plan) {
    if (auto* msi = std::get_if<MsiRemoval>(&plan)) return *msi;
    if (auto* failed = std::get_if<Failed>(&plan)) return UninstallOutcome{*failed};
    return choice_of(std::get<Resolution>(std::move(plan)), AddSilentSwitches::Yes);
}

Choice choose(const inventory::Program& program, UninstallSeams& os, Scope scope) {
    const auto quiet = command_value(program.quiet_uninstall_string);
    if (!quiet) return choice_of(plan_without_quiet_command(program, os, scope));

    Resolution resolved = resolve_command(*quiet, os, scope);
    if (std::holds_alternative<UninstallerMissing>(resolved)) {
        // A stale quiet command does not make the entry a leftover while its other way of
        // removal names a program that is there, or cannot be told to be gone.
        Plan other = plan_without_quiet_command(program, os, scope);
        const auto* failed = std::get_if<Failed>(&other);
        const auto* resolution = std::get_if<Resolution>(&other);
        const bool nothing_else = failed != nullptr && failed->message == kNoCommand;
        const bool also_missing =
            resolution != nullptr && std::holds_alternative<UninstallerMissing>(*resolution);
        if (!nothing_else && !also_missing) return choice_of(std::move(other));
    }
    return choice_of(std::move(resolved), AddSilentSwitches::No);
}

// msiexec is the system's own, in the system folder: only the entry's hive decides.
platform::RunAs msiexec_run_as(Scope scope) {
    return scope.per_user ? platform::RunAs::SignedInUser : platform::RunAs::ThisProcess;
}

}  // namespace

UninstallOutcome uninstall_program(const inventory::Program& program, UninstallSeams& os) {
    const Scope scope{is_per_user_entry(program)};
    Choice choice = choose(program, os, scope);
    if (auto* msi = std::get_if<MsiRemoval>(&choice)) {
        return run_msiexec_uninstall(msi->code, os, msiexec_run_as(scope));
    }
    if (auto* start = std::get_if<Start>(&choice)) {
        return launch(std::move(start->command), start->add, os, scope);
    }
    return std::get<UninstallOutcome>(std::move(choice));
}

PlannedRemoval plan_removal(const inventory::Program& program, UninstallSeams& os) {
    const Scope scope{is_per_user_entry(program)};
    Choice choice = choose(program, os, scope);
    if (const auto* msi = std::get_if<MsiRemoval>(&choice)) {
        return PlannedRun{text::build_command_line("msiexec.exe", msiexec_removal_args(msi->code))};
    }
    if (auto* start = std::get_if<Start>(&choice)) {
        add_silent_switches(start->command, start->add);
        return PlannedRun{text::build_command_line(start->command.program, start->command.args)};
    }
    auto& known = std::get<UninstallOutcome>(choice);
    if (auto* missing = std::get_if<UninstallerMissing>(&known)) return *missing;
    if (auto* failed = std::get_if<Failed>(&known)) return *failed;
    return Failed{"Nothing would be started"};
}

bool runs_unelevated(const inventory::Program& program, UninstallSeams& os) {
    const Scope scope{is_per_user_entry(program)};
    const Choice choice = choose(program, os, scope);
    if (std::holds_alternative<MsiRemoval>(choice)) {
        return msiexec_run_as(scope) == platform::RunAs::SignedInUser;
    }
    if (const auto* start = std::get_if<Start>(&choice)) {
        return run_as_for(scope, start->command.program, os) == platform::RunAs::SignedInUser;
    }
    return false;
}

}  // namespace tw::uninstall
