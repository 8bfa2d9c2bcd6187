// A program's per-user data, as an uninstaller removes it: the local application-data folder,
// and removing a folder tree without ever following a link out of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// The per-user local (not roaming) application-data folder; nothing when the system will not
// say.
std::optional<std::string> local_app_data();

// Whether `path` is a symbolic link, junction or other reparse point (not followed).
bool is_link(const std::string& path);

// Removes `folder` and everything in it. Links inside it, or `folder` itself being one, are
// removed as links: what they point to is never entered or changed. Returns what could not be
// removed; empty when everything is gone (or nothing was there).
std::vector<std::string> remove_tree(const std::string& folder);

}  // namespace tw::platform
