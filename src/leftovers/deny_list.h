// What no reason ever lets the leftover scan propose: the system's and the user's own folders,
// what other installed programs still use, and the registry keys everything else hangs from.
// Every candidate passes through here before it is shown; a refusal has no exceptions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/program.h"
#include "platform/known_places.h"

namespace tw::leftovers {

// A name as the scan compares it: lower case, with every space and punctuation mark dropped
// ("Kodiak-Tunes" and "kodiak tunes" are the same name). Letters and digits of any script stay.
std::string normalise_name(std::string_view name);

// A file-system path as the deny-list compares it: ASCII lower case, backslashes, no trailing
// separator (except a drive root's), no extended-length marker.
std::string path_key(std::string_view path);
// Everything before the last separator (a backslash or a slash); empty when there is none.
std::string parent_path(std::string_view path);
// Whether `inner` is `outer` or lies below it (compared as path keys).
bool path_within(std::string_view inner, std::string_view outer);

class DenyList {
  public:
    // Folders that may never be proposed, nor anything above them (a drive's root, Windows,
    // Program Files, ProgramData, Users, every profile, AppData and the other known folders).
    void protect_folder(std::string_view path, std::string what);
    // Folders nothing inside of may ever be proposed either: the user's own documents.
    void protect_inside(std::string_view path, std::string what);
    // Another installed program's install or uninstaller folder: neither it, anything above it
    // nor anything inside it.
    void protect_other_program(std::string_view path, std::string program);
    // A registry key written "HKLM\Software\X": never proposed, nor anything above it.
    void protect_key(std::string_view key, std::string what);
    // A registry key nothing inside of may be proposed either.
    void protect_key_tree(std::string_view key, std::string what);

    // Why the folder (or file) at `path` may not be proposed; nothing when it may.
    std::optional<std::string> folder_refusal(std::string_view path) const;
    // The same for the protected places alone, other programs' folders left aside.
    std::optional<std::string> place_refusal(std::string_view path) const;
    // Why the registry key `key` may not be proposed; nothing when it may.
    std::optional<std::string> key_refusal(std::string_view key) const;

  private:
    struct Entry {
        std::string key;
        std::string what;
    };
    std::vector<Entry> folders_;
    std::vector<Entry> inside_;
    std::vector<Entry> others_;
    std::vector<Entry> keys_;
    std::vector<Entry> key_trees_;
};

// A registry key as the deny-list compares it: its root, then each name normalised.
std::string registry_key_key(std::string_view key);

// The deny-list for a scan: the known places, the profile folders the registry lists (`profiles`),
// and every program in `others` (the installed programs other than the one scanned) with its
// install folder, its uninstaller's folder and the keys named after it.
DenyList build_deny_list(const platform::KnownPlaces& places,
                         const std::vector<std::string>& profiles,
                         const std::vector<inventory::Program>& others);

// The folder of the program a command starts (quotes removed); nothing when it names none or
// the command is Windows Installer's own.
std::optional<std::string> uninstaller_folder(const std::optional<std::string>& command);

}  // namespace tw::leftovers
