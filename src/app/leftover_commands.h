// The leftover scan's command and the batch's snapshot before each uninstaller: `leftovers_scan
// {"ids": [...]}` looks, for each program, for what its uninstaller left behind, from the
// snapshot saved when a batch reached it (in this process or an earlier one), or, for an entry
// whose uninstaller is gone, from its entry as it stands.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/commands.h"
#include "app/quarantine_commands.h"
#include "core/task_runner.h"
#include "leftovers/deny_check.h"
#include "leftovers/finder.h"
#include "leftovers/snapshot.h"
#include "platform/app_files.h"
#include "platform/folder_security.h"
#include "platform/held_file.h"
#include "platform/known_places.h"
#include "platform/seams.h"
#include "uninstall/batch.h"

namespace tw::app {

struct LeftoverSeams {
    platform::PrivateFiles& private_files;
    platform::FolderPermissions& permissions;
    platform::AppFiles& files;
    // The known places, asked afresh for each snapshot and scan.
    std::function<platform::KnownPlaces()> places;
};

// The real ones of this system.
LeftoverSeams system_leftover_seams();

// {"programs": [{"id", "name", "items": [item...], "reported": [{"path", "reason"}...]}]}; a
// program that cannot be scanned carries "error" instead of items (name null when unknown).
// Each item: {"path", "kind", "reason", "confidence", "sizeKb"}.
nlohmann::ordered_json to_json(const leftovers::LeftoverItem& item);

// The check removal makes just before it moves an item: the base refusals, then the same
// deny-list the scan proposes through, built from the system as it stands (every installed
// program counts as another's, the removed one is gone).
class SystemDenyCheck final : public leftovers::DenyCheck {
  public:
    SystemDenyCheck(platform::Seams& os, std::function<platform::KnownPlaces()> places)
        : os_(os), places_(std::move(places)) {}
    // Builds the deny-list from the system for this one question.
    std::optional<std::string> is_denied(const leftovers::LeftoverItem& item) override;
    // The deny-list built once, for all the items of one removal.
    std::unique_ptr<leftovers::DenyCheck> for_one_removal() override;

  private:
    platform::Seams& os_;
    std::function<platform::KnownPlaces()> places_;
};

class LeftoverCommands final : public CommandTable {
  public:
    // Every reference must outlive the table and every task it starts. `proposals`: where each
    // scan's items are kept for leftovers_remove to take (none: not kept).
    LeftoverCommands(platform::Seams& os, LeftoverSeams seams, TaskRunner& tasks,
                     std::shared_ptr<LeftoverProposals> proposals = nullptr);

    bool dispatch(std::string_view name, const nlohmann::json& args,
                  const Responder& respond) override;

    // The batch's hooks: the snapshot taken and saved before each uninstaller starts, and the
    // time its uninstall ended added to it afterwards.
    uninstall::ProgramHooks batch_hooks();

    // What leftovers_scan answers for `ids`, found here and now on the caller's thread (the
    // command line's batch scans each program right after its removal).
    nlohmann::ordered_json scan_now(const std::vector<std::string>& ids) {
        return scan_programs(*shared_, ids);
    }

  private:
    struct Shared {
        Shared(platform::Seams& os_, LeftoverSeams seams_, leftovers::SnapshotStore store_)
            : os(os_), seams(std::move(seams_)), store(store_) {}
        platform::Seams& os;
        LeftoverSeams seams;
        leftovers::SnapshotStore store;
        std::mutex mutex;
        // The snapshots of this process's batches, also when saving them failed.
        std::map<std::string, leftovers::Snapshot> taken;
        std::shared_ptr<LeftoverProposals> proposals;
    };
    static nlohmann::ordered_json scan_programs(Shared& shared,
                                                const std::vector<std::string>& ids);

    std::shared_ptr<Shared> shared_;
    TaskRunner& tasks_;
};

// The command line's --leftovers certain: right after a batch removed a program, the scan
// leftovers_scan answers with, and the items it is certain of (only those) moved into a new
// quarantine as leftovers_remove moves them, the deny-list checked again just before each move.
class CertainLeftovers {
  public:
    // `scanner` must keep each scan's items in `proposals`; `quarantine`: where the items go
    // (its deny check the system's), which must outlive this.
    CertainLeftovers(LeftoverCommands& scanner, std::shared_ptr<LeftoverProposals> proposals,
                     leftovers::QuarantineSeams& quarantine);
    CertainLeftovers(const CertainLeftovers&) = delete;
    CertainLeftovers& operator=(const CertainLeftovers&) = delete;

    // Whether a program with this outcome code has its leftovers taken: it was removed.
    static bool applies_to(std::string_view code) {
        return code == "removed" || code == "reboot_required";
    }

    // Scans the program `id` (named `name`) just removed and moves its certain items; the
    // "leftovers" line ({"schema", "type", "id", "displayName", "code", ...}) saying what
    // happened. Never throws.
    nlohmann::ordered_json clear(const std::string& id, const std::string& name);
    // The "leftovers" line of a program whose leftovers could not be looked for, and why.
    static nlohmann::ordered_json failed_line(const std::string& id, const std::string& name,
                                              const std::string& why);

  private:
    void clear_into(nlohmann::ordered_json& line, const std::string& id);

    std::shared_ptr<LeftoverProposals> proposals_;
    LeftoverCommands& scanner_;
    leftovers::QuarantineSeams& quarantine_;
    bool housekept_ = false;
};

}  // namespace tw::app
