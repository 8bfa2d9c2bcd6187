// Finding what one program's uninstaller left behind, from the snapshot taken before it ran:
// narrow (only the recorded folders and exact-name matches in a few places), explained (each
// item says why it is thought to be the program's) and checked against the deny-list.
#pragma once

#include <string>
#include <vector>

#include "inventory/program.h"
#include "leftovers/deny_list.h"
#include "leftovers/leftover_item.h"
#include "leftovers/snapshot.h"
#include "platform/filesystem.h"
#include "platform/known_places.h"
#include "platform/registry.h"

namespace tw::leftovers {

// Found, and never proposed: a folder that holds files saved after the uninstall started, which
// are the user's own.
struct ReportedItem {
    std::string path;
    std::string reason;
};

struct ScanResult {
    std::vector<LeftoverItem> items;
    std::vector<ReportedItem> reported;
};

struct ScanSeams {
    platform::Registry& registry;
    platform::FileSystem& files;
    const platform::KnownPlaces& places;
};

// How long after the uninstaller's recorded end a file it wrote may still carry (an uninstaller
// that copied itself elsewhere finishes a moment after the wait for it ended), in file-time units.
inline constexpr std::uint64_t kUninstallerLateWrites = 10ULL * 10000000ULL;

// The profile folders the registry's profile list names (every user's, not only the signed-in
// one's), with the list's "%SystemDrive%" written as the drive of the Windows folder in `places`.
std::vector<std::string> listed_profiles(platform::Registry& registry,
                                         const platform::KnownPlaces& places);

// The installed programs other than the one with `id`, as the registry lists them now (system
// components included: they use their folders as much as any program).
std::vector<inventory::Program> other_programs(platform::Registry& registry, std::string_view id);

// What the program of `snapshot` left behind, checked against `deny` (see build_deny_list);
// `others` are the installed programs besides it (see other_programs).
ScanResult find_leftovers(const Snapshot& snapshot, const DenyList& deny,
                          const std::vector<inventory::Program>& others, ScanSeams& os);

// The same, with the deny-list built from the system as it stands.
ScanResult find_leftovers(const Snapshot& snapshot, ScanSeams& os);

}  // namespace tw::leftovers
