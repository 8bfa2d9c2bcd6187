// The folder Tidewick is installed in, made one that only administrators and the system can
// change before anything is written to it. Tidewick runs with administrator rights, at every
// logon too: a file someone else could put or replace there (the program itself, or a DLL that
// Windows looks for in the program's own folder first) would run with those rights. So the
// folder itself, and every folder above it up to the drive, must keep other users out.
#pragma once

#include <optional>
#include <string>

#include "core/commands.h"
#include "core/result.h"
#include "platform/folder_security.h"
#include "platform/folder_trust.h"

namespace tw::app {

// The install folder and the folders above it are judged by platform::fault_in_folder and
// platform::fault_above, with the administrator running the installer trusted too.
using platform::fault_above;
using platform::fault_in_folder;

struct SecuredFolder {
    std::string path;  // as checked: backslashes, no trailing one
    bool created = false;
};

// Checks each folder above `path`, making any that is missing, then makes `path` if missing
// and gives it the protected access list (see FolderPermissions::protect), and reads it back.
// A folder that already exists without being secure must be empty: files someone else could
// have put there are never trusted. On failure, the folders made here are removed again.
Result<SecuredFolder> secure_install_folder(const std::string& path,
                                            platform::FolderPermissions& os);

// Removes the web view's data of the user running this: the WebView folder in Tidewick's
// folder under the local application data, never following a link out of it, and Tidewick's
// folder too when nothing else is left in it. Returns the folder removed.
Result<std::string> remove_web_view_data(platform::FolderPermissions& os);

// tidewick-cmd's commands for the installer and uninstaller, which the page never reaches:
//   secure_install_folder {"path": PATH}  ->  {"path": PATH, "created": BOOL}
//   remove_web_view_data                  ->  {"removed": FOLDER}
// or the reason it could not be done.
class InstallerCommands final : public CommandTable {
  public:
    explicit InstallerCommands(platform::FolderPermissions& os) : os_(os) {}
    bool dispatch(std::string_view name, const nlohmann::json& args,
                  const Responder& respond) override;
    static constexpr const char* kUsage =
        "  secure_install_folder  {\"path\": PATH}   makes PATH a folder only administrators\n"
        "                        can change (the installer's step before it writes files)\n"
        "  remove_web_view_data   removes this user's web view data (the uninstaller's step)\n";

  private:
    platform::FolderPermissions& os_;
};

}  // namespace tw::app
