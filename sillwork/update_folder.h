// Where a downloaded update waits for its installer to start: a fresh folder, made for this one
// download, that only administrators and the system can change. The user's temporary folder
// will not do: the program runs as administrator, and any program of the user could swap the
// installer there between its check and its start.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "platform/folder_security.h"
#include "platform/held_file.h"

namespace tw::sillwork {

// The downloaded installer's name in that folder; never a name the release manifest gives.
inline constexpr const char* kDownloadedInstallerName = "tidewick-setup.exe";

// Makes the download folder <ProgramData>\<app_folder>\updates\<random name>. Each folder on the
// way there is checked first: ProgramData and every folder above it must not let anyone but
// administrators and the system replace what they hold; <app_folder> and updates must be this
// program's own (made by it, owned by administrators, changeable by nobody else) or are made so
// when missing, and earlier downloads in updates are removed. When <app_folder> or updates is
// anything else (a link, a file, a folder someone else made or may change), it is not used, nor
// repaired: the fresh folder is made right in ProgramData instead, as
// <app_folder>-update-<random name>. The fresh folder is made with its protected access list
// from the start and read back before it is used.
Result<std::string> fresh_update_folder(platform::PrivateFiles& files,
                                        platform::FolderPermissions& permissions,
                                        const std::string& app_folder);

// The uninstaller's step: removes what downloads left in <ProgramData>\<app_folder>\updates, then
// that folder and <app_folder> when nothing else is in them. Folders that are not this program's
// own (see above) are not entered. The folder cleared, nothing when there was none, or why it
// was left alone.
Result<std::optional<std::string>> remove_update_downloads(platform::PrivateFiles& files,
                                                           platform::FolderPermissions& permissions,
                                                           const std::string& app_folder);

}  // namespace tw::sillwork
