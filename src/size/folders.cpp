#include "size/folders.h"

#include <algorithm>
#include <array>
#include <vector>

#include "text/text.h"
#include "text/windows_path.h"
#include "uninstall/command.h"

namespace tw::size {

namespace {

constexpr std::array<std::string_view, 6> kSystemFolders{
    "c:\\users",         "c:\\windows",           "c:\\programdata",
    "c:\\program files", "c:\\windows\\system32", "c:\\program files (x86)",
};

// Folders that game stores and launchers share between many programs.
// clang-format off: a table of names.
constexpr std::array<std::string_view, 16> kLauncherNames{
    "steam",        "origin",        "ubisoft",           "ea games",
    "blizzard",     "steamapps",     "xboxgames",         "epic games",
    "gog galaxy",   "ea desktop",    "riot games",        "battle.net",
    "common files", "steam library", "epicgameslauncher", "ubisoft game launcher",
};
// clang-format on

std::vector<std::string_view> split_segments(std::string_view normalized) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = normalized.find('\\', start);
        segments.push_back(normalized.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments;
}

std::string_view strip_trailing_separators(std::string_view path) {
    while (!path.empty() && text::is_path_separator(path.back())) path.remove_suffix(1);
    return path;
}

std::string trim(std::string_view s) {
    return text::trim_unicode(s);
}

std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Position of the first character with the Unicode White_Space property, or npos.
std::size_t find_white_space(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const std::size_t length =
            std::min(utf8_sequence_length(static_cast<unsigned char>(s[pos])), s.size() - pos);
        if (text::trim_unicode(s.substr(pos, length)).empty()) return pos;
        pos += length;
    }
    return std::string_view::npos;
}

}  // namespace

GuardPath guard_path(std::string_view final_path) {
    std::string_view path = final_path;
    path = strip_trailing_separators(text::strip_extended_length_marker(path));
    return GuardPath{std::string(path), text::to_lower_ascii(path)};
}

namespace {

bool is_temporary_folder(std::string_view normalized) {
    if (normalized.find("\\appdata\\local\\temp") != std::string_view::npos) return true;
    const auto segments = split_segments(normalized);
    for (std::size_t i = 1; i < segments.size(); ++i) {
        if (segments[i] == "temp" || segments[i] == "tmp") return true;
    }
    return false;
}

bool is_system_folder(std::string_view normalized) {
    for (std::string_view folder : kSystemFolders) {
        if (normalized == folder) return true;
    }
    return false;
}

// Folders whose contents belong to many programs or to the user, not to one program: anything
// in the Windows folder (its component store alone is many gigabytes), a user's profile folder,
// and the AppData folder and its Roaming, Local and LocalLow folders.
bool is_shared_folder(std::string_view normalized) {
    if (normalized.starts_with("c:\\windows\\")) return true;
    const auto segments = split_segments(normalized);
    const std::size_t n = segments.size();
    if (n == 3 && segments[1] == "users") return true;
    if (segments.back() == "appdata") return true;
    if (n >= 2 && segments[n - 2] == "appdata") {
        const std::string_view last = segments.back();
        return last == "roaming" || last == "local" || last == "locallow";
    }
    return false;
}

}  // namespace

bool is_launcher_root(std::string_view normalized) {
    const auto segments = split_segments(normalized);
    // One game's folder inside a store library is that game alone, whatever the path above it.
    for (std::size_t i = 0; i + 2 < segments.size(); ++i) {
        if (segments[i] == "steamapps" && segments[i + 1] == "common") return false;
    }
    for (std::size_t i = 1; i < segments.size(); ++i) {
        if (segments[i] == "steam") return true;
    }
    for (std::string_view name : kLauncherNames) {
        if (segments.back() == name) return true;
    }
    return segments.size() >= 2 && segments[segments.size() - 2] == "gog galaxy" &&
           segments.back() == "games";
}

bool has_two_components(std::string_view display) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (start <= display.size()) {
        std::size_t end = start;
        while (end < display.size() && !text::is_path_separator(display[end])) ++end;
        names.push_back(display.substr(start, end - start));
        start = end + 1;
    }
    // The root is the drive (C:) or, for a network path (UNC\server\share), the share: only
    // names below it count.
    const std::size_t root_names = text::equals_ignore_ascii_case(names.front(), "unc") ? 3 : 1;
    std::size_t ordinary = 0;
    for (std::size_t i = root_names; i < names.size(); ++i) {
        if (!names[i].empty()) ++ordinary;
    }
    return ordinary >= 2;
}

bool is_uninstaller_name(std::string_view file_name) {
    const std::string name = text::to_lower_ascii(file_name);
    return name.find("uninstall") != std::string::npos || name == "uninst.exe" ||
           uninstall::is_inno_uninstaller_file(name);
}

// The probe reads an uninstall command by its own, simpler rule than the uninstall engine's
// (which tries several readings and checks which names a file): an unclosed quote gives no
// path, and the first program extension anywhere in the text ends the path. The probe only
// needs a folder to measure; the engine needs the program to run. Keep the two apart.
std::optional<std::string> command_program_path(std::string_view command) {
    if (command.starts_with('"')) {
        const std::size_t close = command.find('"', 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(command.substr(1, close - 1));
    }
    for (std::string_view extension : text::kProgramExtensions) {
        const std::size_t at = text::find_ignore_ascii_case(command, extension);
        if (at != std::string_view::npos)
            return std::string(command.substr(0, at + extension.size()));
    }
    return std::string(command.substr(0, find_white_space(command)));
}

bool is_local_drive_path(std::string_view path) {
    if (path.starts_with(text::kExtendedLengthMarker)) {
        path.remove_prefix(text::kExtendedLengthMarker.size());
    }
    return text::is_drive_absolute(path);
}

bool is_probe_folder_allowed(platform::FileSystem& fs, std::string_view folder) {
    // Only a drive's own folders: opening a network path (\\server\share, \\?\UNC\..., or a
    // device or object path) would make the machine connect, and sign in, wherever the path
    // says, for a folder a registry entry or the page named.
    if (!is_local_drive_path(folder)) return false;
    if (!fs.is_directory(folder)) return false;
    const std::optional<std::string> final_path = fs.final_path(folder);
    if (!final_path) return false;
    if (!is_local_drive_path(*final_path)) return false;
    const GuardPath path = guard_path(*final_path);
    if (is_temporary_folder(path.normalized)) return false;
    if (is_system_folder(path.normalized)) return false;
    if (is_shared_folder(path.normalized)) return false;
    if (is_launcher_root(path.normalized)) return false;
    return has_two_components(path.display);
}

std::optional<std::string> folder_for_item(platform::FileSystem& fs, const SizeProbeItem& item) {
    // Values are read the way Windows reads them: up to their first NUL.
    if (item.install_location) {
        const std::string location =
            trim(strip_quotes(trim(uninstall::before_first_nul(*item.install_location))));
        if (!location.empty() && is_probe_folder_allowed(fs, location)) return location;
    }

    if (!item.uninstall_string) return std::nullopt;
    const std::string command = trim(uninstall::before_first_nul(*item.uninstall_string));
    if (command.empty()) return std::nullopt;
    const std::optional<std::string> program = command_program_path(command);
    if (!program) return std::nullopt;

    const std::size_t last_separator = program->find_last_of("\\/");
    const std::string_view file_name = last_separator == std::string::npos
                                           ? std::string_view(*program)
                                           : std::string_view(*program).substr(last_separator + 1);
    // An uninstall command that runs some other program (a setup program, msiexec, rundll32)
    // says nothing about where the program itself lives.
    if (!is_uninstaller_name(file_name)) return std::nullopt;
    if (last_separator == std::string::npos || last_separator == 0) return std::nullopt;

    std::string folder = program->substr(0, last_separator);
    // "C:" alone means the current folder of drive C:, not its root; keep the separator so the
    // folder of C:\uninstall.exe is the drive's root (which the guards then refuse).
    if (folder.size() == 2 && folder[1] == ':') folder = program->substr(0, last_separator + 1);
    if (!is_probe_folder_allowed(fs, folder)) return std::nullopt;
    return folder;
}

std::string folder_key(platform::FileSystem& fs, std::string_view folder) {
    const std::optional<std::string> final_path = fs.final_path(folder);
    std::string_view key = final_path ? std::string_view(*final_path) : folder;
    while (key.starts_with(text::kExtendedLengthMarker))
        key = text::strip_extended_length_marker(key);
    return text::to_lower_ascii(strip_trailing_separators(key));
}

}  // namespace tw::size
