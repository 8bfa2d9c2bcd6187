// Whose rights an uninstaller runs with. Tidewick runs as administrator, and an uninstaller run
// with those rights can do anything. So one that a user without them could have put in place or
// changed runs with the signed-in user's own rights instead: the uninstaller of a per-user entry
// (any program of that user may write those), and one whose file lies where such a user could
// replace it, or plant a library beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "inventory/program.h"
#include "platform/filesystem.h"

namespace tw::uninstall {

// Whether the entry comes from the signed-in user's own part of the registry (an HKCU row).
bool is_per_user_entry(const inventory::Program& program);

// Why the uninstaller at `program`, a full path, must not get administrator rights: the file, or
// its folder (what is written into it included), lets an account other than the administrators,
// SYSTEM and the installer service change it; or a folder above it lets such an account replace
// the folder below; or one of them belongs to such an account, or has no access list, or cannot
// be read; or it lies on a network share. Nothing when only administrators could change it.
std::optional<std::string> writable_by_non_administrators(std::string_view program,
                                                          platform::FileSystem& files);

// Why the uninstaller `program` (as it will be started: a full path, or a bare name for the
// launcher's search) of an entry runs with the signed-in user's rights; nothing when it runs
// with administrator rights. A bare name, which the launcher finds in the system's folders first,
// is decided by the entry's hive alone.
std::optional<std::string> reason_to_run_unelevated(bool per_user_entry, std::string_view program,
                                                    platform::FileSystem& files);

}  // namespace tw::uninstall
