/*
 * Runs the two script verbs. Listing parses its options, scans the installed programs and writes
 * the matching ones as CSV or as one JSON object per line. Uninstalling goes through fixed stages:
 * parse, open the log, check for administrator rights, print the plan, run the batch, print a
 * summary. One printer carries its JSON lines from each stage, including those the batch sends
 * back through its progress sink and outcome callback. Beside the printed lines, a list of codes
 * grows as entries are settled, and the summary made from that list supplies the exit status of a
 * real run.
 */
#include "app/fleet_cmd.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app/dispatcher.h"
#include "app/fleet.h"
#include "app/quarantine_commands.h"
#include "core/task_runner.h"
#include "inventory/program_csv.h"
#include "inventory/scan.h"
#include "platform/elevation.h"
#include "platform/log_file.h"
#include "uninstall/batch.h"
#include "uninstall/batch_control.h"
#include "uninstall/uninstall.h"

namespace tw::app {

// usage() prints this text after the problem it reports. Scripts are written against the codes and
// exit statuses named here, so a change to either in the code has to be made here as well.
const char* const kFleetUsage =
    "\n"
    "Verbs for scripts and deployment tools (one JSON object per line, each with \"schema\": 1):\n"
    "  list [--json|--csv] [--all] [SELECTORS]\n"
    "      the installed programs (--all: system components too); --csv writes a header row\n"
    "      and one row per program (UTF-8, quoted as RFC 4180 says)\n"
    "  uninstall SELECTORS [--dry-run] [--timeout MIN] [--log FILE] [--installer-wait SEC]\n"
    "      prints the plan (what would run, what is skipped and why), then, unless --dry-run,\n"
    "      removes the programs: a \"result\" line for each with a stable \"code\" (removed,\n"
    "      reboot_required, still_installed, already_absent, skipped_protected, failed, busy,\n"
    "      timed_out) and a \"summary\" line. --log appends every line, with the time and the\n"
    "      computer's name, to FILE. --installer-wait: how long a Windows Installer removal waits\n"
    "      for another installation (0-600 s, default 600).\n"
    "  SELECTORS (all given must hold; protected entries are never selected, only listed):\n"
    "      --name PATTERN  --publisher PATTERN  (* and ?, letter case ignored)\n"
    "      --version-below V  --version-at-least V  (numbers and dots; other versions never "
    "match)\n"
    "      --product-code {GUID}  --id ID  --scope machine|user\n"
    "  Exit status of uninstall: 0 all removed or none there, 3010 removed and a restart is due,\n"
    "  1618 another installation was in progress (retry later), 1 a program was not removed,\n"
    "  2 usage error, 5 not run as administrator. A dry run exits 0.\n";

namespace {

// The indent of -1 keeps the object on one line, which the line-by-line format depends on.
// Non-ASCII text stays as UTF-8. With the replace handler, a program name holding invalid UTF-8
// gets a replacement character, where the default handler would throw and end the run.
std::string dumped(const nlohmann::ordered_json& line) {
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Prints each line whole to the output and, when a log is open, appends it there with the time
// and the computer's name. Lines may come from the batch's thread.
class FleetPrinter {
  public:
    FleetPrinter(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    // Takes ownership of the open log. It does not take the mutex, so it has to be called before
    // another thread can print. Lines printed earlier are not added to the log afterwards.
    void log_to(std::unique_ptr<platform::AppendFile> log, std::string computer) {
        log_ = std::move(log);
        computer_ = std::move(computer);
    }

    void print(const nlohmann::ordered_json& line) {
        // The text is built before the lock is taken, so a thread holds the others up only while
        // it writes. The one lock covers both the output and the log, which keeps the lines whole
        // and in the same order in both.
        const std::string text = dumped(line);
        std::lock_guard lock(mutex_);
        out_ << text << '\n';
        // A removal can take minutes. Flushing after each line lets a script reading through a
        // pipe follow the run as it happens.
        out_.flush();
        if (!log_) return;
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        if (auto failed = log_->append(dumped(fleet::log_line(line, now, computer_)) + "\n")) {
            // The run goes on: its output is complete even when the log is not.
            err_ << "tidewick-cmd: cannot write the log: " << failed->message << "\n";
            // With the log dropped, later calls return before the append, so the warning appears
            // once and not again for each line.
            log_.reset();
        }
    }

  private:
    std::mutex mutex_;
    std::ostream& out_;
    std::ostream& err_;
    std::unique_ptr<platform::AppendFile> log_;
    std::string computer_;
};

// Returns the usage exit status so that a verb can report the problem and leave in one statement.
int usage(std::ostream& err, const std::string& verb, const std::string& problem) {
    err << "tidewick-cmd " << verb << ": " << problem << "\n" << kFleetUsage;
    return fleet::kExitUsage;
}

// ordered_json keeps keys in the order they are added, so a line opens with its schema and type,
// as the progress lines do.
nlohmann::ordered_json error_line(std::string_view code, std::string_view message) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["schema"] = fleet::kSchema;
    line["type"] = "error";
    line["code"] = code;
    line["message"] = message;
    return line;
}

// Passes the batch's steps on as "progress" lines; the final step of each program comes as its
// outcome instead.
class ProgressLines final : public EventSink {
  public:
    explicit ProgressLines(FleetPrinter& printer) : printer_(printer) {}
    // Three things are dropped here: other events, payloads that are not objects, and any status
    // except running or waiting. A missing status reads as an empty string and is dropped too.
    void deliver(std::string_view event, const nlohmann::ordered_json& payload) override {
        if (event != uninstall::kProgressEvent || !payload.is_object()) return;
        const auto status = payload.value("status", std::string());
        if (status != "running" && status != "waiting") return;
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        line["schema"] = fleet::kSchema;
        line["type"] = "progress";
        // Indexing a const object needs the key to exist, so a running or waiting payload must
        // carry id, displayName and message.
        line["id"] = payload["id"];
        line["displayName"] = payload["displayName"];
        line["status"] = status;
        line["message"] = payload["message"];
        printer_.print(line);
    }

  private:
    FleetPrinter& printer_;
};

}  // namespace

int run_list_verb(const std::vector<std::string>& args, platform::Seams& os, std::ostream& out,
                  std::ostream& err) {
    auto options = fleet::parse_list(args);
    if (!options) return usage(err, "list", options.error());
    const fleet::Selectors& selectors = options.value().selectors;
    // The filter refers to the selectors inside options, which therefore has to outlive this call.
    // Finding no match is not an error: the verb still returns kExitDone.
    const auto programs = listed_programs(
        os, options.value().all ? inventory::ShowSystem::Yes : inventory::ShowSystem::No,
        [&selectors](const inventory::Program& p) { return fleet::matches(selectors, p); });
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const auto& program : programs) records.push_back(inventory::to_json(program));
    if (options.value().csv) {
        out << inventory::programs_csv(records);
    } else {
        for (const auto& record : records) {
            // The schema goes in first and the record's own fields follow in their order. A record
            // field named schema would replace the value set here.
            nlohmann::ordered_json line = nlohmann::ordered_json::object();
            line["schema"] = fleet::kSchema;
            for (const auto& [key, value] : record.items()) line[key] = value;
            out << dumped(line) << '\n';
        }
    }
    out.flush();
    return fleet::kExitDone;
}

// The order of the checks decides what is recorded. A parse error comes before the log is opened
// and so reaches only the output and the error stream, while a refusal for lack of rights is
// logged as well. Both are reported twice, as a JSON line for scripts and as text for people.
int run_uninstall_verb(const std::vector<std::string>& args, platform::Seams& os, std::ostream& out,
                       std::ostream& err, const std::optional<LeftoverSeams>& leftovers) {
    FleetPrinter printer(out, err);
    auto parsed = fleet::parse_uninstall(args);
    if (!parsed) {
        printer.print(error_line("usage", parsed.error()));
        return usage(err, "uninstall", parsed.error());
    }
    const fleet::UninstallOptions& options = parsed.value();
    // A log that cannot be opened ends the run before anything is removed. This is stricter than a
    // failed append later on, which costs only the log.
    if (options.log) {
        auto log = platform::open_append_file(*options.log);
        if (!log) {
            printer.print(error_line("usage", log.error()));
            return usage(err, "uninstall", log.error());
        }
        printer.log_to(std::move(log).value(), platform::computer_name());
    }
    if (!options.dry_run && !platform::process_is_elevated()) {
        const std::string why =
            "Removing programs needs administrator rights: run tidewick-cmd "
            "from an elevated prompt (a dry run does not need them)";
        printer.print(error_line("not_elevated", why));
        err << "tidewick-cmd uninstall: " << why << "\n";
        return fleet::kExitNotElevated;
    }

    // System components too: a selector that matches one lists it as skipped.
    const auto programs = inventory::scan_programs(os.registry, inventory::ShowSystem::Yes);
    // The planning callback below holds a reference to this object, so it must exist for as long
    // as make_plan runs.
    uninstall::UninstallSeams engine{os.files, os.launcher};
    const auto plan =
        fleet::make_plan(programs, options.selectors, [&](const inventory::Program& program) {
            return uninstall::plan_removal(program, engine);
        });
    for (const auto& entry : plan) {
        auto line = fleet::plan_line(entry);
        // Entries that will be skipped get no leftovers note, since no uninstaller runs for them.
        // The note is added in a dry run too. Extending the message relies on plan_line having set
        // it to a string.
        if (options.leftovers_certain && entry.action != fleet::PlanEntry::Action::Skip) {
            line["leftovers"] = "certain";
            line["message"] = line["message"].get<std::string>() +
                              "; then its leftovers certainly its own would be moved into a "
                              "quarantine";
        }
        printer.print(line);
    }

    std::vector<std::string> codes;
    if (plan.empty()) {
        // Nothing there to remove: the goal is met, so a rerun succeeds as the first run did.
        nlohmann::ordered_json line = fleet::result_line(
            "", "", "already_absent",
            "No installed program matches " + fleet::describe(options.selectors), std::nullopt);
        // No program stands behind this line, so the empty strings passed above are replaced: the
        // id becomes the one asked for with the selector, or null without one, and the name
        // becomes null.
        line["id"] = options.selectors.id ? nlohmann::ordered_json(*options.selectors.id)
                                          : nlohmann::ordered_json();
        line["displayName"] = nullptr;
        printer.print(line);
        codes.push_back("already_absent");
    }
    if (options.dry_run) {
        // An entry without a code of its own counts as planned. When the plan is empty this loop
        // adds nothing, and the summary counts just the already_absent code pushed above.
        for (const auto& entry : plan) codes.push_back(entry.code.empty() ? "planned" : entry.code);
        printer.print(fleet::summary_line(codes, true));
        return fleet::kExitDone;
    }

    // Each plan entry is settled in one of two ways: a skipped one gets its result and code now,
    // the others go to the batch by id. With three entries of which one is skipped, codes holds
    // one code here and ids holds two.
    std::vector<std::string> ids;
    for (const auto& entry : plan) {
        if (entry.action == fleet::PlanEntry::Action::Skip) {
            printer.print(fleet::result_line(entry.program.id, entry.program.display_name,
                                             entry.code, entry.message, std::nullopt));
            codes.push_back(entry.code);
        } else {
            ids.push_back(entry.program.id);
        }
    }
    if (!ids.empty()) {
        // The snapshot before each uninstaller, for a leftover scan now or in a later run.
        TaskRunner tasks;
        auto proposals = std::make_shared<LeftoverProposals>();
        std::optional<LeftoverCommands> scanner;
        std::optional<SystemDenyCheck> deny;
        std::optional<leftovers::QuarantineSeams> quarantine;
        std::optional<CertainLeftovers> certain;
        // The order matters: certain is built from the scanner and the quarantine seams, and those
        // from the deny check. They are optionals declared outside this block so that they still
        // exist while the batch calls back into them.
        if (leftovers) {
            scanner.emplace(os, *leftovers, tasks, proposals);
            if (options.leftovers_certain) {
                deny.emplace(os, leftovers->places);
                quarantine.emplace(
                    system_quarantine_seams(os.registry, *deny, [&err](const std::string& text) {
                        err << text << '\n';
                        err.flush();
                    }));
                certain.emplace(*scanner, proposals, *quarantine);
            }
        }
        ProgressLines progress(printer);
        uninstall::BatchControl control(options.timeout_minutes);
        uninstall::BatchSeams seams{
            os.registry, os.launcher, os.files, progress,
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
        seams.control = &control;
        // Without the option, the bound that BatchSeams starts with stays in force.
        if (options.installer_wait_seconds) {
            seams.installer_wait.bound = std::chrono::seconds(*options.installer_wait_seconds);
        }
        // These hooks connect the batch to the scanner, so they must be set before the batch
        // starts.
        if (scanner) seams.hooks = scanner->batch_hooks();
        std::mutex codes_mutex;
        // Called with the outcome of a program. The result line is printed first, so a script has
        // it before any work on leftovers begins. The captured locals are used by reference and
        // have to outlive the batch.
        seams.outcome = [&](const uninstall::ProgramOutcome& outcome) {
            printer.print(fleet::result_line(outcome.id, outcome.display_name, outcome.code,
                                             outcome.message, outcome.exit_code));
            {
                // The inner block releases the lock before leftovers are cleared, so that slow
                // work never holds it.
                std::lock_guard lock(codes_mutex);
                codes.push_back(outcome.code);
            }
            // Before the next uninstaller starts. Whatever happens here, the program's own
            // result stands: its leftovers never change the exit status.
            if (options.leftovers_certain && CertainLeftovers::applies_to(outcome.code)) {
                // certain is empty when the caller gave no leftover seams; the request is then
                // answered with a failed line, so it does not go unanswered.
                printer.print(certain ? certain->clear(outcome.id, outcome.display_name)
                                      : CertainLeftovers::failed_line(
                                            outcome.id, outcome.display_name,
                                            "Leftovers cannot be looked for in this run"));
            }
        };
        auto done = uninstall::run_uninstall_batch(ids, seams);
        if (!done) {
            // The batch never started (another one runs): nothing was removed.
            for (const auto& id : ids) {
                // The ids were copied from this plan, so the search finds an entry and the
                // iterator can be used unchecked. Each id gets a failed code, so two waiting ids
                // add two codes and the summary still accounts for every entry.
                const auto it = std::find_if(plan.begin(), plan.end(),
                                             [&](const auto& e) { return e.program.id == id; });
                printer.print(fleet::result_line(id, it->program.display_name, "failed",
                                                 done.error(), std::nullopt));
                codes.push_back("failed");
            }
        }
    }
    const auto summary = fleet::summary_line(codes, false);
    printer.print(summary);
    // The status returned is the number just printed in the summary line, so the two cannot
    // disagree.
    return summary["exitCode"].get<int>();
}

}  // namespace tw::app
