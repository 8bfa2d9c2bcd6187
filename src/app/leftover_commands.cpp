/*
 * Finds what removed programs left behind and, for the command line, moves the certain finds into
 * quarantine. The batch hooks snapshot a program before its uninstaller runs and stamp the end
 * time afterwards. A scan starts from that snapshot, else from the one on disk, else from the
 * registry entry of a program whose uninstaller is gone. Its finds go out as JSON and, as typed
 * items, into the shared proposals, from which a removal picks. Hooks and tasks hold the state
 * through a shared pointer, and its mutex guards the map of snapshots.
 */
#include "app/leftover_commands.h"

#include <chrono>

#include "app/product.h"
#include "core/args.h"
#include "leftovers/deny_list.h"
#include "leftovers/finder.h"
#include "inventory/scan.h"
#include "platform/file_moves.h"
#include "text/text.h"
#include "uninstall/command.h"
#include "uninstall/uninstall.h"

namespace tw::app {

namespace {

// Whether the uninstaller `program`'s entry names is gone from the disk, as the uninstall
// itself would find it (environment references expanded, the quiet command first; a Windows
// Installer removal never is: msiexec is the system's).
bool uninstaller_gone(const inventory::Program& program, platform::Seams& os) {
    // An entry with no uninstall command has nothing left to run, so it counts as gone and may be
    // scanned.
    if (!program.uninstall_string) return true;
    // Text after the first NUL is ignored, so a value holding just spaces, or starting with a NUL,
    // counts as no command.
    if (text::trim_unicode(uninstall::before_first_nul(*program.uninstall_string)).empty()) {
        return true;
    }
    // The removal planner itself is asked, so the scan and the uninstall agree on what is missing.
    // Any plan other than UninstallerMissing means the program still counts as installed.
    uninstall::UninstallSeams engine{os.files, os.launcher};
    return std::holds_alternative<uninstall::UninstallerMissing>(
        uninstall::plan_removal(program, engine));
}

// The start of a program's entry in the answer; the caller adds either "error" or "items" and
// "reported". A missing name is written as null, so the key is present in both cases.
nlohmann::ordered_json program_json(std::string_view id, const std::optional<std::string>& name) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json();
    return json;
}

}  // namespace

nlohmann::ordered_json to_json(const leftovers::LeftoverItem& item) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["path"] = item.path;
    json["kind"] = leftovers::to_string(item.kind);
    json["reason"] = item.reason;
    json["confidence"] = leftovers::to_string(item.confidence);
    // An unknown size is null rather than 0, which would read as an empty item.
    json["sizeKb"] =
        item.size_kb ? nlohmann::ordered_json(*item.size_kb) : nlohmann::ordered_json();
    return json;
}

LeftoverSeams system_leftover_seams() {
    return {platform::system_private_files(), platform::system_folder_permissions(),
            platform::system_app_files(), [] { return platform::known_places(); }};
}

namespace {

// The base refusals, then a deny-list built from the system at one moment.
class SettledDenyCheck final : public leftovers::DenyCheck {
  public:
    explicit SettledDenyCheck(leftovers::DenyList deny) : deny_(std::move(deny)) {}
    std::optional<std::string> is_denied(const leftovers::LeftoverItem& item) override {
        // The base refusals look at the path alone and come first, so their reason is the one
        // reported when both would refuse.
        if (auto refused = base_.is_denied(item)) return refused;
        // Registry keys and folders are judged by separate rules; every kind other than
        // RegistryKey goes through the folder rule.
        return item.kind == leftovers::ItemKind::RegistryKey ? deny_.key_refusal(item.path)
                                                             : deny_.folder_refusal(item.path);
    }

  private:
    BaseDenyCheck base_;
    leftovers::DenyList deny_;
};

}  // namespace

// Rebuilds the whole deny-list on each call, reading the profiles and installed programs again.
// For several items use for_one_removal, which pays for that once.
std::optional<std::string> SystemDenyCheck::is_denied(const leftovers::LeftoverItem& item) {
    return for_one_removal()->is_denied(item);
}

std::unique_ptr<leftovers::DenyCheck> SystemDenyCheck::for_one_removal() {
    // Asked once and used for both the profiles and the deny-list, so the two cannot rest on
    // different folders.
    const platform::KnownPlaces places = places_();
    return std::make_unique<SettledDenyCheck>(
        leftovers::build_deny_list(places, leftovers::listed_profiles(os_.registry, places),
                                   leftovers::other_programs(os_.registry, "")));
}

LeftoverCommands::LeftoverCommands(platform::Seams& os, LeftoverSeams seams, TaskRunner& tasks,
                                   std::shared_ptr<LeftoverProposals> proposals)
    : shared_(
          std::make_shared<Shared>(os, seams,
                                   leftovers::SnapshotStore(seams.private_files, seams.permissions,
                                                            seams.files, kAppIdentifier))),
      tasks_(tasks) {
    // Set after construction because Shared's constructor does not take it; no hook or task can
    // exist yet, so no lock is needed.
    shared_->proposals = std::move(proposals);
}

// Both hooks capture the shared state, not this object, so they stay usable after the table is
// gone, as long as the seams still exist.
uninstall::ProgramHooks LeftoverCommands::batch_hooks() {
    uninstall::ProgramHooks hooks;
    auto shared = shared_;
    hooks.before_uninstall =
        [shared](const inventory::Program& program) -> std::optional<std::string> {
        const platform::KnownPlaces places = shared->seams.places();
        // Taken before the lock, so a slow look at the disk does not hold up a scan that wants the
        // map.
        leftovers::Snapshot snapshot = leftovers::take_snapshot(program, shared->os.files, places);
        snapshot.started = platform::file_time_now();
        std::lock_guard lock(shared->mutex);
        // Kept in memory before the save is tried: if the disk refuses it, a scan in this process
        // still has its snapshot. A second uninstall of the same id replaces the first one's.
        shared->taken[program.id] = snapshot;
        if (auto failed = shared->store.save(snapshot)) {
            // A failed save is handed back as text, while the snapshot in memory stays in place.
            return "Not saved for a later leftover scan: " + failed->message;
        }
        return std::nullopt;
    };
    hooks.after_uninstall = [shared](const inventory::Program& program) {
        std::lock_guard lock(shared->mutex);
        const auto found = shared->taken.find(program.id);
        // With no snapshot from before the uninstall there is nothing to add an end time to.
        if (found == shared->taken.end()) return;
        found->second.ended = platform::file_time_now();
        // Without the end, a later scan takes every file written since the start for the user's:
        // it proposes less, never more.
        (void)shared->store.save(found->second);
    };
    return hooks;
}

bool LeftoverCommands::dispatch(std::string_view name, const nlohmann::json& json_args,
                                const Responder& respond) {
    // False tells the caller that the name belongs to another table; respond has not been called
    // then.
    if (name != "leftovers_scan") return false;
    const CommandArgs args(name, json_args);
    auto ids = args.required_string_array("ids");
    if (!ids) {
        respond(Error{ids.error()});
        return true;
    }
    // The task gets its own hold on the state and does not touch this object, which may be
    // destroyed while the scan runs.
    auto shared = shared_;
    // Walking the folders takes a while: answered from a task of its own.
    const auto not_started = tasks_.spawn([shared, ids = std::move(ids.value()), respond] {
        // Turns every exception into an error answer, so the caller is not left waiting and
        // nothing escapes into the task runner.
        try {
            respond(scan_programs(*shared, ids));
        } catch (const std::exception& e) {
            respond(Error{std::string("The leftover scan failed: ") + e.what()});
        } catch (...) {
            respond(Error{"The leftover scan failed"});
        }
    });
    // The task's body did not run in this case, so the answer has to come from here.
    if (not_started) respond(Error{"The leftover scan cannot start: " + *not_started});
    return true;
}

// Gives one entry per id, in the order asked. A program that cannot be scanned gets an "error"
// entry and the loop goes on, so one bad id does not cost the others their results.
nlohmann::ordered_json LeftoverCommands::scan_programs(Shared& shared_state,
                                                       const std::vector<std::string>& ids) {
    Shared* shared = &shared_state;
    {
        // What every program's scan checks against, read once for all of them, when the first
        // scan runs: the known places, the profiles and the installed programs.
        const platform::KnownPlaces places = shared->seams.places();
        // Empty until the first program passes the checks below; a request in which none does
        // skips these reads. It also tells whether `installed` has been filled.
        std::optional<std::vector<std::string>> profiles;
        std::vector<inventory::Program> installed;
        nlohmann::ordered_json programs = nlohmann::ordered_json::array();
        for (const std::string& id : ids) {
            const auto entry = inventory::read_program(shared->os.registry, id);
            std::optional<leftovers::Snapshot> snapshot;
            {
                // The snapshot is copied out under the lock and the long scan then works on the
                // copy, so a batch can go on adding its own.
                std::lock_guard lock(shared->mutex);
                if (auto found = shared->taken.find(id); found != shared->taken.end()) {
                    snapshot = found->second;
                }
            }
            if (!snapshot) {
                // Failing to load differs from finding nothing: a damaged snapshot is reported
                // here, while an absent one leaves `snapshot` empty for the checks below.
                auto loaded = shared->store.load(id);
                if (!loaded) {
                    auto failed =
                        program_json(id, entry ? std::optional(entry->display_name) : std::nullopt);
                    failed["error"] = "The saved snapshot cannot be used: " + loaded.error();
                    programs.push_back(std::move(failed));
                    continue;
                }
                snapshot = std::move(loaded.value());
            }
            if (entry) {
                // Checked even when a snapshot exists: a program whose uninstall was cancelled, or
                // which was installed again, still owns its files, and they must not be offered as
                // leftovers.
                if (!uninstaller_gone(*entry, shared->os)) {
                    auto failed = program_json(id, entry->display_name);
                    failed["error"] =
                        entry->display_name +
                        " is still installed; what it leaves is looked for once it is removed";
                    programs.push_back(std::move(failed));
                    continue;
                }
                if (!snapshot) {
                    // An entry whose uninstaller is gone: its entry is the record.
                    snapshot = leftovers::take_snapshot(*entry, shared->os.files, places);
                    // The start is the present moment because no uninstall was seen. This snapshot
                    // is neither put in the map nor saved, so the next scan makes a new one.
                    snapshot->started = platform::file_time_now();
                }
            }
            // Reached with neither a registry entry nor a snapshot, so even the name is unknown.
            if (!snapshot) {
                auto failed = program_json(id, std::nullopt);
                failed["error"] =
                    "No snapshot was saved for this program before its uninstall, so what it "
                    "left cannot be told";
                programs.push_back(std::move(failed));
                continue;
            }
            if (!profiles) {
                profiles = leftovers::listed_profiles(shared->os.registry, places);
                installed = leftovers::other_programs(shared->os.registry, "");
            }
            // A fresh copy for each program, since each must leave itself out. With A, B and C
            // installed, a scan of B protects what A and C own; if B stayed in the list, its own
            // leftovers would count as another program's.
            std::vector<inventory::Program> others = installed;
            std::erase_if(
                others, [&snapshot](const inventory::Program& p) { return p.id == snapshot->id; });
            leftovers::ScanSeams scan_seams{shared->os.registry, shared->os.files, places};
            const leftovers::ScanResult found = leftovers::find_leftovers(
                *snapshot, leftovers::build_deny_list(places, *profiles, others), others,
                scan_seams);
            // The name comes from the snapshot because the registry entry is usually gone by now.
            auto program = program_json(id, snapshot->display_name);
            program["items"] = nlohmann::ordered_json::array();
            for (const auto& item : found.items) program["items"].push_back(to_json(item));
            // Kept before the answer goes out, so a removal requested right after it finds these
            // items. Reported paths are not kept, as they are for reading.
            if (shared->proposals) shared->proposals->keep(id, found.items);
            program["reported"] = nlohmann::ordered_json::array();
            for (const auto& reported : found.reported) {
                program["reported"].push_back(
                    {{"path", reported.path}, {"reason", reported.reason}});
            }
            programs.push_back(std::move(program));
        }
        nlohmann::ordered_json answer = nlohmann::ordered_json::object();
        answer["programs"] = std::move(programs);
        return answer;
    }
}

namespace {

// Overwrites just the code and message; whatever else the line already holds stays.
void failed(nlohmann::ordered_json& line, const std::string& why) {
    line["code"] = "leftovers_failed";
    line["message"] = why;
}

}  // namespace

CertainLeftovers::CertainLeftovers(LeftoverCommands& scanner,
                                   std::shared_ptr<LeftoverProposals> proposals,
                                   leftovers::QuarantineSeams& quarantine)
    : proposals_(std::move(proposals)), scanner_(scanner), quarantine_(quarantine) {}

namespace {

nlohmann::ordered_json leftovers_line(const std::string& id, const std::string& name) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["schema"] = 1;
    line["type"] = "leftovers";
    line["id"] = id;
    line["displayName"] = name;
    return line;
}

}  // namespace

nlohmann::ordered_json CertainLeftovers::failed_line(const std::string& id, const std::string& name,
                                                     const std::string& why) {
    nlohmann::ordered_json line = leftovers_line(id, name);
    failed(line, why);
    return line;
}

nlohmann::ordered_json CertainLeftovers::clear(const std::string& id, const std::string& name) {
    nlohmann::ordered_json line = leftovers_line(id, name);
    try {
        // The line is made outside the try block, so a failure halfway still returns the program's
        // id and name.
        clear_into(line, id);
    } catch (const std::exception& e) {
        failed(line, std::string("The leftover removal failed: ") + e.what());
    } catch (...) {
        failed(line, "The leftover removal failed");
    }
    return line;
}

void CertainLeftovers::clear_into(nlohmann::ordered_json& line, const std::string& id) {
    // Runs on this thread and, through the scanner, fills the proposals read below.
    const auto answer = scanner_.scan_now({id});
    const auto& programs = answer["programs"];
    // The size is tested first, so programs[0] is not touched in an empty answer.
    if (programs.size() != 1 || programs[0].contains("error")) {
        failed(line, programs.size() == 1 ? programs[0]["error"].get<std::string>()
                                          : std::string("The leftover scan gave no answer"));
        return;
    }
    // The scan's own items (with their kinds and confidence), not its JSON.
    std::vector<leftovers::LeftoverItem> certain;
    std::size_t likely = 0;
    {
        // Certain items are copied under the lock, which is released before the slow moves. With
        // two certain items and three others, two go on to the quarantine and three are counted as
        // left.
        std::lock_guard lock(proposals_->mutex);
        for (const auto& item : proposals_->by_program[id]) {
            if (item.confidence == leftovers::Confidence::Certain) {
                certain.push_back(item);
            } else {
                ++likely;
            }
        }
    }
    if (certain.empty()) {
        line["code"] = "leftovers_none";
        line["quarantine"] = nullptr;
        line["items"] = nlohmann::ordered_json::array();
        line["left"] = likely;  // for someone to look at in the program
        line["message"] = "Nothing it left behind is certainly its own";
        return;
    }
    if (!housekept_) {
        // As the quarantine commands do first: a removal an ended run left half done is rolled
        // back before a new one starts, and old quarantines go.
        leftovers::recover_interrupted(quarantine_);
        leftovers::purge_quarantines(quarantine_, leftovers::purge_days_from(std::nullopt));
        // Set after both steps, so if one throws, the next program tries again. The flag has no
        // lock: clear must not run on two threads at once.
        housekept_ = true;
    }
    // An error here means the removal as a whole failed; an item refused on its own comes back
    // among the outcomes instead.
    auto moved = leftovers::quarantine_items(quarantine_, id, certain);
    if (!moved) {
        failed(line, moved.error());
        return;
    }
    std::size_t done = 0;
    for (const auto& item : moved.value().items) done += item.done ? 1 : 0;
    const std::size_t refused = moved.value().items.size() - done;
    // One moved item is enough for success. Of three items with two done, the message reads "2
    // moved into the quarantine, 1 refused"; with none done, the code is leftovers_failed, yet the
    // outcomes are still listed.
    line["code"] = done > 0 ? "leftovers_quarantined" : "leftovers_failed";
    line["quarantine"] = moved.value().quarantine.empty()
                             ? nlohmann::ordered_json(nullptr)
                             : nlohmann::ordered_json(moved.value().quarantine);
    line["items"] = QuarantineCommands::outcomes_json(moved.value().items);
    line["left"] = likely;
    line["message"] =
        done > 0 ? std::to_string(done) + " moved into the quarantine, " + std::to_string(refused) +
                       " refused"
                 : "None of its " + std::to_string(refused) + " certain leftovers was moved";
}

}  // namespace tw::app
