/*
 * Expands %NAME% references in the program part of a command, using a fixed table of names and the
 * launcher's folder lookup in place of the environment. The scan copies plain text through and
 * hands each name between two percent signs to the lookup. The first name that cannot be resolved
 * ends the whole expansion with an error, so no partly expanded text is returned.
 */
#include "uninstall/system_variables.h"

#include <array>
#include <optional>
#include <utility>

#include "text/text.h"

namespace tw::uninstall {

namespace {

using platform::SystemFolder;

constexpr std::string_view kSystemDrive = "SystemDrive";

// SystemDrive is not listed because it has no folder of its own: its value is cut from the Windows
// folder's path.
constexpr std::array<std::pair<std::string_view, SystemFolder>, 10> kVariables{{
    {"SystemRoot", SystemFolder::Windows},
    {"windir", SystemFolder::Windows},
    {"ProgramFiles", SystemFolder::ProgramFiles},
    {"ProgramW6432", SystemFolder::ProgramFiles},
    {"ProgramFiles(x86)", SystemFolder::ProgramFilesX86},
    {"CommonProgramFiles", SystemFolder::ProgramFilesCommon},
    {"CommonProgramW6432", SystemFolder::ProgramFilesCommon},
    {"CommonProgramFiles(x86)", SystemFolder::ProgramFilesCommonX86},
    {"ProgramData", SystemFolder::ProgramData},
    {"ALLUSERSPROFILE", SystemFolder::ProgramData},
}};

Result<std::string> value_of(std::string_view name, platform::Launcher& launcher) {
    const bool drive = text::equals_ignore_ascii_case(name, kSystemDrive);
    std::optional<SystemFolder> folder;
    if (drive) folder = SystemFolder::Windows;
    for (const auto& [known, which] : kVariables) {
        if (text::equals_ignore_ascii_case(name, known)) folder = which;
    }
    std::string reference(1, '%');
    reference.append(name).push_back('%');
    if (!folder) {
        return Error{"its program part names " + reference +
                     ", which is not one of the system's folders"};
    }
    std::optional<std::string> path = launcher.system_folder(*folder);
    // Setting bit 0x20 folds ASCII case, so 'C' (0x43) becomes 'c' (0x63) and one range test
    // covers both cases.
    if (path && drive) {
        // "C:" of "C:\Windows"; a Windows folder elsewhere than on a drive gives no drive.
        const bool on_drive = path->size() >= 2 && (*path)[1] == ':' &&
                              ((*path)[0] | 0x20) >= 'a' && ((*path)[0] | 0x20) <= 'z';
        path = on_drive ? std::optional<std::string>(path->substr(0, 2)) : std::nullopt;
    }
    if (!path || path->empty()) {
        return Error{"the system does not say which folder " + reference + " is"};
    }
    return *path;
}

}  // namespace

Result<std::string> expand_system_variables(std::string_view text, platform::Launcher& launcher) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find('%', at);
        // Without the npos test, open + 1 would wrap to 0 and search again from the start.
        const std::size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
        if (close == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        // For %ProgramFiles%\App, open is 0 and close is 13, giving a 12-character name; %% gives
        // an empty name, which is an error.
        auto value = value_of(text.substr(open + 1, close - open - 1), launcher);
        if (!value) return Error{value.error()};
        out += value.value();
        // Scanning resumes in the input after the closing percent sign, so an inserted value is
        // never expanded again.
        at = close + 1;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace tw::uninstall
