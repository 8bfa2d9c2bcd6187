/*
 * Answers the commands that move leftovers into quarantine, list, restore and purge them, and
 * holds the base refusals that protect shared folders and registry keys. Dispatch checks the
 * arguments on the caller's thread and hands a job to run, which starts a task, takes the shared
 * mutex and does the housekeeping first if it has not been done yet. Jobs therefore work on the
 * quarantine one at a time, after interrupted removals were recovered. A removal takes its items
 * from the last scan's proposals, not from the caller's description of them.
 */
#include "app/quarantine_commands.h"

#include <chrono>

#include "app/product.h"
#include "platform/app_files.h"
#include "platform/file_moves.h"
#include "platform/folder_security.h"

#include "core/args.h"
#include "text/text.h"

namespace tw::app {

namespace {

using leftovers::ItemKind;
using leftovers::LeftoverItem;
using Json = nlohmann::ordered_json;

// Splits at backslashes and lowers ASCII letters, so the refusals compare names without regard to
// case: "C:\Users\X" gives "c:", "users", "x". An empty path gives one empty segment, so callers
// can rely on at least one.
std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        // With no further backslash, find gives npos and the minimum turns it into the path's end;
        // start then passes the size and the loop stops.
        const std::size_t end = std::min(path.find('\\', start), path.size());
        out.push_back(text::to_lower_ascii(path.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

// {"path", "kind"} items of an argument.
Result<std::vector<LeftoverItem>> items_argument(const CommandArgs& args, const char* key) {
    // One malformed entry rejects the whole argument, so a removal does not start on part of a
    // request.
    auto array = args.required_array(key);
    if (!array) return Error{array.error()};
    std::vector<LeftoverItem> items;
    for (const auto& entry : *array.value()) {
        // find is for objects, so any other value gets end() here; the test below asks is_object
        // first and does not dereference these iterators then.
        const auto path = entry.is_object() ? entry.find("path") : entry.end();
        const auto kind = entry.is_object() ? entry.find("kind") : entry.end();
        if (!entry.is_object() || path == entry.end() || !path->is_string() ||
            kind == entry.end() || !kind->is_string()) {
            return args.invalid(key, "each item is an object with a text path and kind");
        }
        const auto item_kind = leftovers::item_kind_from(kind->get<std::string>());
        if (!item_kind) {
            return args.invalid(key, "unknown kind " + kind->get<std::string>());
        }
        // The caller supplies just the path and kind. The reason, confidence and size are fillers,
        // which leftovers_remove replaces with the scan's own item when proposals are kept.
        items.push_back({path->get<std::string>(), *item_kind, "", leftovers::Confidence::Likely,
                         std::nullopt});
    }
    return items;
}

Result<std::string> text_argument(const CommandArgs& args, const char* key) {
    auto value = args.required(key);
    if (!value) return Error{value.error()};
    // A value of another type is refused with the type it has, rather than converted.
    if (!value.value()->is_string()) {
        return args.invalid(key, invalid_type_reason(*value.value(), "a string"));
    }
    return value.value()->get<std::string>();
}

}  // namespace

// Judges by the path's text and depth alone, without looking at the disk or the registry. Nullopt
// means no objection from these rules; SettledDenyCheck then still asks its deny-list.
std::optional<std::string> BaseDenyCheck::is_denied(const LeftoverItem& item) {
    const std::vector<std::string> parts = segments(item.path);
    if (item.kind == ItemKind::RegistryKey) {
        // HKLM\Software\X is the shallowest key a program owns; below the shared ones, deeper.
        if (parts.size() < 3) return "a registry root or a key right below one";
        // Below these names a key is refused at any depth: HKLM\Software\Microsoft\X\Y is refused
        // just as HKLM\Software\Microsoft is.
        if (parts[1] == "software" &&
            (parts[2] == "microsoft" || parts[2] == "classes" || parts[2] == "policies" ||
             parts[2] == "wow6432node" || parts[2] == "wow3264node")) {
            // The 32-bit view repeats the layout one level down, so it is judged by its next
            // segment: HKLM\Software\WOW6432Node itself is refused, WOW6432Node\X passes, and
            // WOW6432Node\Classes is refused. The size test also guards the read of parts[3].
            if (parts[2] != "wow6432node" || parts.size() < 4) {
                return "a registry key every program shares";
            }
            if (parts[3] == "microsoft" || parts[3] == "classes" || parts[3] == "policies") {
                return "a registry key every program shares";
            }
        }
        return std::nullopt;
    }
    // "C:\Tools" has two segments and is refused; "C:\Tools\X" has three and goes on to the next
    // rules.
    if (parts.size() < 3) return "a drive or a folder right below one";
    if (parts[1] == "windows") return "the Windows folder";
    // A profile, the folders right in it (Documents, AppData...) and AppData's own three.
    if (parts[1] == "users" && (parts.size() < 5 || (parts[3] == "appdata" && parts.size() < 6))) {
        return "a user's profile or one of its own folders";
    }
    return std::nullopt;
}

leftovers::QuarantineSeams system_quarantine_seams(platform::Registry& registry,
                                                   leftovers::DenyCheck& deny,
                                                   std::function<void(const std::string&)> log) {
    return leftovers::QuarantineSeams{
        registry,
        platform::system_file_moves(),
        deny,
        [] {
            // Worked out when the function is called rather than here, so building the seams does
            // not touch the folder.
            return leftovers::quarantine_root(platform::system_private_files(),
                                              platform::system_folder_permissions(),
                                              kAppIdentifier);
        },
        [] {
            // The clock gives whole seconds since the epoch; a caller with its own seams can
            // supply another time.
            return static_cast<std::int64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count());
        },
        std::move(log)};
}

QuarantineCommands::QuarantineCommands(leftovers::QuarantineSeams seams, TaskRunner& tasks,
                                       std::shared_ptr<LeftoverProposals> proposals,
                                       std::function<std::optional<double>()> purge_days_setting)
    : shared_(std::make_shared<Shared>(std::move(seams), std::move(proposals),
                                       std::move(purge_days_setting))),
      tasks_(tasks) {}

// Does the work on the calling thread and waits for any quarantine job that is running.
void QuarantineCommands::housekeeping() {
    housekeeping_job()();
}

// The returned job owns a share of the state, so it can run on another thread and after this
// object is gone.
std::function<void()> QuarantineCommands::housekeeping_job() {
    return housekeeping_of(shared_);
}

std::function<void()> QuarantineCommands::housekeeping_of(std::shared_ptr<Shared> shared) {
    return [shared = std::move(shared)] {
        // Takes the mutex itself, so it must not be called by code that already holds it.
        std::lock_guard lock(shared->mutex);
        // Half-done removals are settled before old quarantines are purged, so the purge meets a
        // consistent store.
        leftovers::recover_interrupted(shared->seams);
        leftovers::purge_quarantines(
            shared->seams,
            leftovers::purge_days_from(shared->purge_days_setting ? shared->purge_days_setting()
                                                                  : std::nullopt));
        // Set last: if either step throws, the flag stays false and the next command tries again.
        shared->housekept = true;
    };
}

// Each command's work passes through here, which gives it the lock, the housekeeping and the error
// answer.
void QuarantineCommands::run(const Responder& respond, std::function<Answer(Shared&)> job) {
    auto shared = shared_;
    const auto not_started = tasks_.spawn([shared, respond, job = std::move(job)] {
        try {
            std::unique_lock lock(shared->mutex);
            if (!shared->housekept) {
                // Housekeeping locks the same mutex, so it is released first; holding on to it
                // would block this task on itself.
                lock.unlock();
                QuarantineCommands::housekeeping_of(shared)();
                lock.lock();
            }
            // The answer is given with the mutex still held, so a responder must not wait for
            // another quarantine job.
            respond(job(*shared));
        } catch (const std::exception& e) {
            respond(Error{std::string("Quarantine task failed: ") + e.what()});
        }
    });
    // The job was not run in this case, so the caller is answered here.
    if (not_started) respond(Error{"Quarantine task failed: " + *not_started});
}

// The manifest's phase appears as the quarantine's "state", next to a separate state for each
// item; an unknown size is null.
Json QuarantineCommands::list_json(const std::vector<leftovers::Manifest>& list) {
    Json quarantines = Json::array();
    for (const leftovers::Manifest& manifest : list) {
        Json items = Json::array();
        for (const leftovers::ManifestItem& item : manifest.items) {
            items.push_back({{"path", item.path},
                             {"kind", leftovers::to_string(item.kind)},
                             {"sizeKb", item.size_kb ? Json(*item.size_kb) : Json(nullptr)},
                             {"state", leftovers::to_string(item.state)}});
        }
        quarantines.push_back({{"id", manifest.id},
                               {"program", manifest.program},
                               {"date", manifest.date},
                               {"state", leftovers::to_string(manifest.phase)},
                               {"items", std::move(items)}});
    }
    return {{"quarantines", std::move(quarantines)}};
}

Json QuarantineCommands::outcomes_json(const std::vector<leftovers::ItemOutcome>& outcomes) {
    Json items = Json::array();
    for (const leftovers::ItemOutcome& outcome : outcomes) {
        Json one = {{"path", outcome.path},
                    {"kind", leftovers::to_string(outcome.kind)},
                    {"done", outcome.done}};
        // "error" is present just for items that were not moved or restored, so readers should
        // look at "done" first.
        if (!outcome.done) one["error"] = outcome.error;
        items.push_back(std::move(one));
    }
    return items;
}

bool QuarantineCommands::dispatch(std::string_view name, const nlohmann::json& json_args,
                                  const Responder& respond) {
    const CommandArgs args(name, json_args);
    if (name == "leftovers_remove") {
        auto id = text_argument(args, "id");
        // The comma answers with the error and then returns true: the command was recognised, even
        // though its arguments were not usable.
        if (!id) return respond(Error{id.error()}), true;
        auto items = items_argument(args, "items");
        if (!items) return respond(Error{items.error()}), true;
        run(respond, [id = id.value(), asked = std::move(items.value())](Shared& shared) -> Answer {
            std::vector<LeftoverItem> taken;
            std::vector<leftovers::ItemOutcome> refused;
            // Without a proposals store there is nothing to compare with, and the items go on as
            // the caller gave them.
            if (!shared.proposals) {
                taken = asked;
            } else {
                // Locked while the quarantine mutex is already held by run; code that needs both
                // must take them in this order.
                std::lock_guard lock(shared.proposals->mutex);
                const auto found = shared.proposals->by_program.find(id);
                for (const LeftoverItem& item : asked) {
                    const LeftoverItem* proposed = nullptr;
                    if (found != shared.proposals->by_program.end()) {
                        for (const LeftoverItem& p : found->second) {
                            // Path and kind must match exactly, letter case included. If the scan
                            // listed an item twice, the later one is used.
                            if (p.kind == item.kind && p.path == item.path) proposed = &p;
                        }
                    }
                    if (proposed != nullptr) {
                        // The scan's own item is taken, with its reason, confidence and size,
                        // instead of the fillers from the argument.
                        taken.push_back(*proposed);
                    } else {
                        // An item the scan did not propose becomes a refused outcome and does not
                        // stop the rest.
                        refused.push_back({item.path, item.kind, false,
                                           "the last leftover scan of this program did not "
                                           "propose it"});
                    }
                }
            }
            auto removed = leftovers::quarantine_items(shared.seams, id, taken);
            if (!removed) return Error{removed.error()};
            auto outcomes = removed.value().items;
            // Refusals are added at the end, so the answer's order can differ from the request's;
            // callers should match by path and kind.
            outcomes.insert(outcomes.end(), refused.begin(), refused.end());
            return Json{{"quarantine", removed.value().quarantine.empty()
                                           ? Json(nullptr)
                                           : Json(removed.value().quarantine)},
                        {"items", outcomes_json(outcomes)}};
        });
    } else if (name == "quarantine_list") {
        run(respond, [](Shared& shared) -> Answer {
            auto list = leftovers::list_quarantines(shared.seams);
            if (!list) return Error{list.error()};
            return list_json(list.value());
        });
    } else if (name == "quarantine_restore") {
        auto id = text_argument(args, "quarantine");
        if (!id) return respond(Error{id.error()}), true;
        std::optional<std::vector<std::string>> paths;
        // An absent or null "items" leaves paths unset, which is passed on as distinct from a
        // list, even an empty one.
        if (json_args.is_object() && json_args.contains("items") && !json_args["items"].is_null()) {
            auto given = args.required_string_array("items");
            if (!given) return respond(Error{given.error()}), true;
            paths = std::move(given.value());
        }
        run(respond, [id = id.value(), paths](Shared& shared) -> Answer {
            auto restored = leftovers::restore_items(shared.seams, id, paths);
            if (!restored) return Error{restored.error()};
            return Json{{"items", outcomes_json(restored.value())}};
        });
    } else if (name == "quarantine_purge") {
        run(respond, [](Shared& shared) -> Answer {
            // The setting is read when the job runs, so a change made while it waited counts. If
            // this is the first command, housekeeping has already purged, and "purged" covers just
            // what this second pass removed.
            const int days = leftovers::purge_days_from(
                shared.purge_days_setting ? shared.purge_days_setting() : std::nullopt);
            return Json{{"purged", leftovers::purge_quarantines(shared.seams, days)},
                        {"days", days}};
        });
    } else {
        // Not one of this table's commands: nothing was started or answered, so the caller can try
        // another table.
        return false;
    }
    return true;
}

}  // namespace tw::app
