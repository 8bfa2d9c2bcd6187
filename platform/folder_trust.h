// Judging a folder's owner and access list: whether anyone but the accounts trusted with a
// program that runs as administrator could change the folder, or replace what it holds.
#pragma once

#include <optional>
#include <string>

#include "platform/folder_security.h"

namespace tw::platform {

// The trusted accounts: the Administrators group, SYSTEM, the Windows installer service, and the
// administrator running this (`administrator`, when known). Everyone else, the Users group
// first, is kept out.

// Why an untrusted account could replace what a folder holds: by owning it, by an access list
// that lets it delete or rename the folder or its entries or change its permissions, or by the
// folder having no access list. Deleting or renaming a drive's root is impossible, so
// `drive_root` forgives that right. Nothing when none could.
std::optional<std::string> fault_above(const FolderSecurity& security, bool drive_root,
                                       const std::optional<std::string>& administrator);

// Why an untrusted account could change the folder or what is, or will be, written into it.
// Nothing when none could.
std::optional<std::string> fault_in_folder(const FolderSecurity& security,
                                           const std::optional<std::string>& administrator);

}  // namespace tw::platform
