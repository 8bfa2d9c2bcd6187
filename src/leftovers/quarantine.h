// Removing leftovers by moving them into a quarantine they can be restored from:
// <ProgramData>\Tidewick\Quarantine\<date>-<program>\, which only administrators can change.
//
// A removal writes the quarantine's manifest.json first (phase planned, every item planned),
// then moves the items one by one, writing the manifest again after each, and marks it moved at
// the end. Folders and files are renamed into the quarantine on the same volume; from another
// volume they are copied, every file checked by size and hash, and only then deleted. Registry
// keys are saved with every value byte for byte, the saved text read back and compared, and then
// deleted. A manifest left planned (the process ended mid-way) is rolled back by the next
// recovery: each item goes back where it was, nothing lost.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "leftovers/deny_check.h"
#include "leftovers/leftover_item.h"
#include "leftovers/manifest.h"
#include "platform/file_moves.h"
#include "platform/folder_security.h"
#include "platform/held_file.h"
#include "platform/registry.h"

namespace tw::leftovers {

inline constexpr int kDefaultPurgeDays = 30;
// A purge age below a week is not taken: the setting lives where programs of the user can write.
inline constexpr int kMinPurgeDays = 7;
inline constexpr int kMaxPurgeDays = 3650;

struct QuarantineSeams {
    platform::Registry& registry;
    platform::FileMoves& files;
    DenyCheck& deny;
    // The quarantine root, checked (and made when missing): see quarantine_root.
    std::function<Result<std::string>()> root;
    // Now, in seconds since 1970 (UTC).
    std::function<std::int64_t()> now;
    // One line for the program's diagnostics.
    std::function<void(const std::string&)> log;
};

// <ProgramData>\<app_folder>\Quarantine: every folder from the drive's root to ProgramData must
// let nobody but administrators and the system replace what it holds; <app_folder> and
// Quarantine must be the program's own (owned by administrators, changeable by nobody else), or
// are made so when missing. Anything else is refused: nothing is moved into a folder someone
// else could change.
Result<std::string> quarantine_root(platform::PrivateFiles& files,
                                    platform::FolderPermissions& permissions,
                                    const std::string& app_folder);

struct ItemOutcome {
    std::string path;
    ItemKind kind = ItemKind::Folder;
    bool done = false;
    std::string error;  // when not done: why
};

struct RemoveOutcome {
    std::string quarantine;  // the quarantine's id; empty when nothing was moved
    std::vector<ItemOutcome> items;
};

// Moves `items` of the program `program` into a new quarantine. Each item is checked again
// first (the deny-list, a link at or below it, that it is still there) and refused alone when it
// fails. `after_first_move`, for tests only, is called once the first item has been moved and
// its state written. Fails as a whole only when no quarantine can be made.
Result<RemoveOutcome> quarantine_items(QuarantineSeams& seams, const std::string& program,
                                       const std::vector<LeftoverItem>& items,
                                       const std::function<void()>& after_first_move = {});

// Every quarantine, newest first. A folder without a readable manifest is skipped with a log
// line.
Result<std::vector<Manifest>> list_quarantines(QuarantineSeams& seams);

// Puts the items of quarantine `id` back where they were (those whose paths are in `paths`, or
// all). Each item is refused alone where something now stands at its place. The quarantine
// folder goes when nothing is left in it.
Result<std::vector<ItemOutcome>> restore_items(
    QuarantineSeams& seams, const std::string& id,
    const std::optional<std::vector<std::string>>& paths);

// Rolls back every quarantine left planned by a removal that did not finish: each item's true
// state is found first (moved, not moved, half copied), then everything moved goes back. One
// log line per quarantine. Call it only when no removal runs.
void recover_interrupted(QuarantineSeams& seams);

// Deletes the quarantines made more than `days` days ago, with a log line each; planned ones are
// left to recovery. The number deleted.
int purge_quarantines(QuarantineSeams& seams, int days);

// The key at `path` with every value and subkey, as a removal saves it.
Result<ExportedKey> export_registry_key(platform::Registry& registry, const KeyPath& path);

// The purge age a setting asks for, kept within kMinPurgeDays..kMaxPurgeDays; the default when
// there is none.
int purge_days_from(std::optional<double> setting);

}  // namespace tw::leftovers
