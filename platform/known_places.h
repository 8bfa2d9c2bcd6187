// The folders the leftover scan looks in and the ones it must never touch, as the system names
// them (never from the environment), and the target of a shortcut file. The per-user folders
// are those of the signed-in user, even when this process runs with another administrator's
// rights. Paths cross the seam as UTF-8 text in the platform's own spelling.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw::platform {

struct KnownPlaces {
    // Machine-wide.
    std::optional<std::string> windows;
    std::optional<std::string> program_files;
    std::optional<std::string> program_files_x86;
    std::optional<std::string> program_data;
    std::optional<std::string> users;  // the folder that holds every profile
    std::optional<std::string> public_profile;
    std::optional<std::string> common_start_menu;
    std::optional<std::string> common_programs;  // the Start menu's Programs folder
    std::optional<std::string> common_desktop;
    std::optional<std::string> common_documents;
    std::optional<std::string> system_temp;
    // The signed-in user's.
    std::optional<std::string> profile;
    std::optional<std::string> roaming_app_data;
    std::optional<std::string> local_app_data;
    std::optional<std::string> local_low_app_data;
    std::optional<std::string> start_menu;
    std::optional<std::string> programs;  // the Start menu's Programs folder
    std::optional<std::string> desktop;
    std::optional<std::string> documents;
    std::optional<std::string> downloads;
    std::optional<std::string> pictures;
    std::optional<std::string> music;
    std::optional<std::string> videos;
    std::optional<std::string> temp;
};

// Where each of them is on this system; those the system will not name stay empty.
KnownPlaces known_places();

// The file-system path a shortcut (.lnk) file points to, as stored in it; nothing when it cannot
// be read or points to no file-system path.
std::optional<std::string> shortcut_target(std::string_view shortcut);

}  // namespace tw::platform
