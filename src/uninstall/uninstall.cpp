#include "uninstall/uninstall.h"

#include <array>
#include <optional>

#include "text/windows_command_line.h"
#include "platform/os_error.h"
#include "text/text.h"
#include "text/windows_path.h"
#include "uninstall/command.h"

namespace tw::uninstall {

namespace {

constexpr std::string_view kNoCommand = "No uninstall command available";

std::int32_t as_signed(std::uint32_t code) {
    return static_cast<std::int32_t>(code);
}

// Launch errors that mean the uninstaller is not there, so that its entry is a leftover.
bool means_not_found(std::uint32_t code) {
    static constexpr std::array<std::uint32_t, 5> kNotFound{
        platform::kErrorFileNotFound, platform::kErrorPathNotFound, platform::kErrorInvalidName,
        platform::kErrorBadPathname, platform::kErrorFilenameExcedRange};
    for (auto known : kNotFound) {
        if (known == code) return true;
    }
    return false;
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

bool root_unreachable(const std::string& program, platform::FileSystem& files) {
    const std::string root = path_root(program);
    if (root.empty()) return false;
    const auto kind = files.probe_path(root);
    return kind == platform::PathKind::NotFound || kind == platform::PathKind::VolumeUnavailable;
}

bool names_nothing(platform::PathKind kind) {
    return kind == platform::PathKind::NotFound || kind == platform::PathKind::Directory;
}

}  // namespace

UninstallOutcome run_uninstall_command(std::string_view command, AddSilentSwitches add,
                                       UninstallSeams& os) {
    const std::string trimmed = text::trim_unicode(command);
    const auto readings = read_command(trimmed);
    if (readings.empty()) return Failed{"Could not parse uninstall command: " + trimmed};

    ParsedCommand chosen = readings.front();
    if (text::has_path_separator(std::string_view(chosen.program))) {
        const auto kind = os.files.probe_path(chosen.program);
        if (kind == platform::PathKind::VolumeUnavailable ||
            (kind == platform::PathKind::NotFound && root_unreachable(chosen.program, os.files))) {
            return location_unavailable(chosen.program);
        }
        if (names_nothing(kind)) {
            // The first cut may have stopped at an extension inside a folder name; a later
            // reading that names a file (or might) is the command meant.
            std::optional<ParsedCommand> found;
            for (std::size_t i = 1; i < readings.size() && !found; ++i) {
                if (!names_nothing(os.files.probe_path(readings[i].program))) found = readings[i];
            }
            if (!found) return UninstallerMissing{chosen.program};
            chosen = std::move(*found);
        }
    }

    const bool silent_already = has_silent_switch(chosen.args);
    if (add == AddSilentSwitches::Yes && !silent_already) {
        for (auto& s : silent_switches_for(chosen.program)) chosen.args.push_back(std::move(s));
    }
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
    const auto result = os.launcher.run_and_wait(request);
    switch (result.kind) {
        case platform::LaunchResult::Kind::Exited:
            return Exited{as_signed(result.exit_code)};
        case platform::LaunchResult::Kind::NotFound:
            return UninstallerMissing{chosen.program};
        case platform::LaunchResult::Kind::Refused:
            return Failed{result.message};
        case platform::LaunchResult::Kind::OsError:
            break;
    }
    if (means_volume_unavailable(result.os_error)) return location_unavailable(chosen.program);
    if (means_not_found(result.os_error)) return UninstallerMissing{chosen.program};
    return Failed{"Failed to start uninstaller (" + chosen.program +
                  "): " + platform::format_os_error(result.os_error)};
}

UninstallOutcome run_msiexec_uninstall(std::string_view product_code,
                                       platform::Launcher& launcher) {
    platform::LaunchRequest request;
    request.program = "msiexec.exe";
    request.args = {"/x", std::string(product_code), "/qn", "/norestart"};
    request.window = platform::ChildWindow::None;
    request.streams = platform::StandardStreams::Discard;
    const auto result = launcher.run_and_wait(request);
    switch (result.kind) {
        case platform::LaunchResult::Kind::Exited:
            return Exited{as_signed(result.exit_code)};
        case platform::LaunchResult::Kind::NotFound:
            return Failed{"Failed to start msiexec: " +
                          platform::format_os_error(platform::kErrorFileNotFound)};
        case platform::LaunchResult::Kind::Refused:
            return Failed{"Failed to start msiexec: " + result.message};
        case platform::LaunchResult::Kind::OsError:
            break;
    }
    return Failed{"Failed to start msiexec: " + platform::format_os_error(result.os_error)};
}

UninstallOutcome uninstall_program(const inventory::Program& program, UninstallSeams& os) {
    auto present = [](const std::optional<std::string>& s) {
        return s && !text::trim_unicode(*s).empty();
    };
    if (present(program.quiet_uninstall_string)) {
        return run_uninstall_command(text::trim_unicode(*program.quiet_uninstall_string),
                                     AddSilentSwitches::No, os);
    }
    if (program.windows_installer) {
        const auto cut = program.id.rfind('\\');
        const std::string subkey = text::trim_unicode(
            cut == std::string::npos ? std::string_view(program.id)
                                     : std::string_view(program.id).substr(cut + 1));
        if (is_braced_product_code(subkey)) {
            return run_msiexec_uninstall(subkey, os.launcher);
        }
    }
    if (present(program.uninstall_string)) {
        const std::string command = text::trim_unicode(*program.uninstall_string);
        if (auto code = msi_product_code_from_command(command)) {
            return run_msiexec_uninstall(*code, os.launcher);
        }
        return run_uninstall_command(command, AddSilentSwitches::Yes, os);
    }
    return Failed{std::string(kNoCommand)};
}

}  // namespace tw::uninstall
