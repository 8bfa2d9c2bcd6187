// What is known of a program the moment before its uninstaller starts: the facts the leftover
// scan works from once the uninstaller has ended, whatever the uninstaller removed meanwhile.
// Saved to disk before the uninstaller starts, so that a scan still works later, from another
// process, or after a crash in the middle of a batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "inventory/program.h"
#include "platform/app_files.h"
#include "platform/filesystem.h"
#include "platform/folder_security.h"
#include "platform/held_file.h"
#include "platform/known_places.h"

namespace tw::leftovers {

// A shortcut that pointed into one of the program's folders when the snapshot was taken.
struct RecordedShortcut {
    std::string path;
    std::string target;
    bool operator==(const RecordedShortcut&) const = default;
};

struct Snapshot {
    std::string id;
    std::string display_name;
    std::optional<std::string> publisher;
    std::optional<std::string> display_version;
    std::optional<std::string> install_folder;
    std::optional<std::string> uninstaller_folder;
    std::optional<std::string> product_code;  // a Windows Installer package's
    std::string hive;
    std::vector<RecordedShortcut> shortcuts;
    // When the uninstaller was about to start, and when it had ended (none: it never ended in
    // this snapshot's lifetime, a crash), on the file-time scale of platform::EntryInfo.
    std::uint64_t started = 0;
    std::optional<std::uint64_t> ended;
    bool operator==(const Snapshot&) const = default;
};

nlohmann::ordered_json to_json(const Snapshot& snapshot);
Result<Snapshot> snapshot_from_json(const nlohmann::json& json);

// The snapshot of `program` now: its entry's facts and the shortcuts of the Start menus and
// desktops (common and the user's) whose targets lie in its install or uninstaller folder.
Snapshot take_snapshot(const inventory::Program& program, platform::FileSystem& files,
                       const platform::KnownPlaces& places);

// The file a program's snapshot is kept in, inside the snapshots folder: a name made of the
// id's letters and digits and a hash of the whole id, so two ids never share a file.
std::string snapshot_file_name(std::string_view id);

// The snapshots folder, %ProgramData%\Tidewick\snapshots, which only administrators and the
// system may change: made so when missing; refused, never repaired, when a folder on the way is
// anything else (a link, a file, a folder another account may change).
class SnapshotStore {
  public:
    // `app_folder`: the program's own folder name under ProgramData.
    SnapshotStore(platform::PrivateFiles& private_files, platform::FolderPermissions& permissions,
                  platform::AppFiles& files, std::string app_folder)
        : private_files_(private_files),
          permissions_(permissions),
          files_(files),
          app_folder_(std::move(app_folder)) {}

    std::optional<Error> save(const Snapshot& snapshot);
    // The snapshot saved for `id`; nothing when none was saved.
    Result<std::optional<Snapshot>> load(std::string_view id);

  private:
    // The snapshots folder, made when missing and `create`; nothing (no error) when it is
    // missing and not made.
    Result<std::optional<std::string>> folder(bool create);

    platform::PrivateFiles& private_files_;
    platform::FolderPermissions& permissions_;
    platform::AppFiles& files_;
    std::string app_folder_;
};

}  // namespace tw::leftovers
