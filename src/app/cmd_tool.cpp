/*
 * Turns one command line into one dispatched command, a stream of JSON lines and an exit status.
 * Arguments are checked first, so a bad one here ends with usage text on the error stream before
 * any command table exists. The tables are then built over a shared printer and task runner,
 * chained, and called once. Events and the answer reach the printer, possibly from background
 * threads, while the responder records whether the answer was ok. The status is worked out from
 * that record once all tasks have ended.
 */
#include "app/cmd_tool.h"

#include <mutex>
#include <optional>

#include "app/dispatcher.h"
#include "app/fleet.h"
#include "app/fleet_cmd.h"
#include "app/quarantine_commands.h"
#include "core/commands.h"
#include "core/event_sink.h"
#include "core/json_read.h"
#include "core/task_runner.h"

namespace tw::app {

namespace {

constexpr const char* kUsageHead =
    "usage: tidewick-cmd [--timeout MIN] COMMAND [ARGS_JSON]\n"
    "       tidewick-cmd list|uninstall [OPTIONS]   (see below)\n"
    "\n"
    "Runs one Tidewick command and prints one JSON object per line: each event the command\n"
    "causes as {\"event\": NAME, \"payload\": PAYLOAD}, then its answer as {\"ok\": VALUE} or\n"
    "{\"error\": TEXT}. ARGS_JSON is a JSON object and defaults to {}.\n"
    "Exit status: 0 when the answer is ok, 1 when it is an error, 2 for a usage error.\n"
    "\n"
    "Commands:\n"
    "  list_programs        {\"showSystem\": BOOL}\n"
    "  check_elevated\n"
    "  probe_missing_sizes  {\"items\": [{\"id\": ID, \"installLocation\": PATH|null,\n"
    "                        \"uninstallString\": TEXT|null}, ...]}\n"
    "  uninstall_selected   {\"ids\": [ID, ...]}   removes the programs, in this order;\n"
    "                        \"installerWaitSeconds\": N (0-600, default 600) bounds the wait\n"
    "                        for another installation before a Windows Installer removal;\n"
    "                        \"leftovers\": \"certain\" moves each removed program's certain\n"
    "                        leftovers into a quarantine (a \"leftovers\" event each)\n"
    "  leftovers_scan       {\"ids\": [ID, ...]}   what the removed programs left behind,\n"
    "                        from the snapshot saved before their uninstall (or, for an entry\n"
    "                        whose uninstaller is gone, from the entry); nothing is removed\n"
    "  leftovers_remove     {\"id\": ID, \"items\": [{\"path\": PATH, \"kind\": KIND}, ...]}\n"
    "                        moves the items into a new quarantine (never what the deny-list\n"
    "                        protects, never a link); KIND: folder, file, shortcut, registry-key\n"
    "  quarantine_list      the quarantines, newest first\n"
    "  quarantine_restore   {\"quarantine\": ID, \"items\": [PATH, ...]}  puts the items (all\n"
    "                        without \"items\") back; refused per item where something now stands\n"
    "  quarantine_purge     deletes quarantines older than 30 days\n"
    "The first quarantine command of a run rolls back removals an ended run left half done and\n"
    "purges quarantines older than 30 days.\n"
    "\n"
    "--timeout MIN (uninstall_selected only): an uninstaller still running after MIN minutes\n"
    "(a number above 0, fractions allowed) is ended with all it started, and reported failed\n"
    "with \"Timed out after MIN min\"; the batch goes on. Default: no limit.\n";

std::string usage_text(const ExtraCommands& extra) {
    return kUsageHead + extra.usage + kFleetUsage;
}

// Events and the answer may come from several threads; each line is written whole.
class LinePrinter final : public EventSink {
  public:
    explicit LinePrinter(std::ostream& out) : out_(out) {}

    // The object is built before any lock is taken, so threads delivering at once contend only for
    // the write in print. ordered_json keeps insertion order, which puts "event" ahead of
    // "payload" in the text.
    void deliver(std::string_view event, const nlohmann::ordered_json& payload) override {
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        line["event"] = event;
        line["payload"] = payload;
        print(line);
    }

    void print(const nlohmann::ordered_json& line) {
        // An indent of -1 gives compact output, and line breaks inside strings are escaped, so one
        // object is one line. The replace handler writes U+FFFD for invalid UTF-8; the default
        // handler would throw and the line would be lost.
        const std::string text =
            line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::lock_guard lock(mutex_);
        out_ << text << '\n';
        // Flushed per line so that a script reading through a pipe sees an event when it happens,
        // not when a buffer fills during a long uninstall.
        out_.flush();
    }

  private:
    std::mutex mutex_;
    std::ostream& out_;
};

// Writes to the error stream, which keeps usage text out of the JSON lines a script parses from
// standard output.
int usage_error(std::ostream& err, const std::string& problem, const ExtraCommands& extra) {
    err << "tidewick-cmd: " << problem << "\n\n" << usage_text(extra);
    return kExitUsage;
}

}  // namespace

int run_command_tool(const std::vector<std::string>& all_args, platform::Seams& os,
                     std::ostream& out, std::ostream& err, const ExtraCommands& extra,
                     const std::optional<LeftoverSeams>& leftovers) {
    // The plain verbs read their own options.
    if (!all_args.empty() && (all_args[0] == "list" || all_args[0] == "uninstall")) {
        // Only a verb in first place gets here. "--timeout 5 list" has "--timeout" first, so it
        // goes on below and is refused as not being uninstall_selected.
        const std::vector<std::string> rest(all_args.begin() + 1, all_args.end());
        return all_args[0] == "list" ? run_list_verb(rest, os, out, err)
                                     : run_uninstall_verb(rest, os, out, err, leftovers);
    }
    std::vector<std::string> args = all_args;
    std::optional<double> limit;
    // Recognised only ahead of the command: "uninstall_selected {} --timeout 5" is four arguments
    // and ends as too many.
    if (!args.empty() && args[0] == "--timeout") {
        if (args.size() < 2) return usage_error(err, "--timeout needs a number of minutes", extra);
        limit = fleet::timeout_minutes(args[1]);
        if (!limit) {
            return usage_error(
                err, "--timeout " + args[1] + ": not a number of minutes above 0 (at most a week)",
                extra);
        }
        // Drops the option and its value so that args[0] is the command again: "--timeout 5
        // uninstall_selected {}" becomes "uninstall_selected {}". With nothing left, the check
        // below lets it through to the "no command given" error.
        args.erase(args.begin(), args.begin() + 2);
        if (!args.empty() && args[0] != "uninstall_selected") {
            return usage_error(err, "--timeout applies to uninstall_selected only", extra);
        }
    }
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << usage_text(extra);
        return kExitOk;
    }
    if (args.empty()) return usage_error(err, "no command given", extra);
    if (args.size() > 2) return usage_error(err, "too many arguments", extra);

    nlohmann::json command_args = nlohmann::json::object();
    if (args.size() == 2) {
        Result<nlohmann::json> read = read_json(args[1]);
        if (!read) return usage_error(err, "ARGS_JSON " + read.error(), extra);
        command_args = std::move(read).value();
        // Valid JSON of another shape, such as [1], stops here with status 2; the key lookups and
        // the erase below rely on an object.
        if (!command_args.is_object())
            return usage_error(err, "ARGS_JSON is not a JSON object", extra);
    }
    // "leftovers": "certain" is the command line's own: taken off before the command sees it,
    // so that the page can never ask for it.
    bool leftovers_certain = false;
    if (args[0] == "uninstall_selected" && command_args.contains("leftovers")) {
        // Any other value is refused, null and false included, so leaving the step out means
        // leaving the key out.
        if (command_args["leftovers"] != "certain") {
            return usage_error(err, "\"leftovers\": only \"certain\" is taken", extra);
        }
        if (!leftovers) {
            return usage_error(err, "\"leftovers\": leftovers cannot be looked for here", extra);
        }
        leftovers_certain = true;
        command_args.erase("leftovers");
    }

    LinePrinter printer(out);
    std::mutex answer_mutex;
    // Three states: empty until an answer comes, then true for ok or false for an error. The exit
    // status is read from it at the end.
    std::optional<bool> answered_ok;
    const Responder respond = [&](Answer answer) {
        {
            // Held just for the check and the record. Printing happens after it is released, under
            // the printer's own lock.
            std::lock_guard lock(answer_mutex);
            if (answered_ok) return;  // a command answers once; a second answer is a bug to drop
            answered_ok = answer.ok();
        }
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        if (answer.ok()) {
            line["ok"] = std::move(answer).value();
        } else {
            line["error"] = answer.error();
        }
        printer.print(line);
    };

    // The scan's deny-list where the leftover seams are given (the program), the base refusals
    // alone where they are not.
    BaseDenyCheck base_deny;
    std::optional<SystemDenyCheck> system_deny;
    if (leftovers) system_deny.emplace(os, leftovers->places);
    // The two checks are different types, so the cast gives the conditional a common base to refer
    // to. Both objects sit outside the block below because tasks may use the chosen one until they
    // end.
    leftovers::DenyCheck& deny_check =
        system_deny ? static_cast<leftovers::DenyCheck&>(*system_deny) : base_deny;
    {
        TaskRunner tasks;
        // Run by the administrator on purpose, with items of their choosing.
        ProgramCommands program(os, printer, tasks, std::make_shared<size::SizeProbeGate>(),
                                ProbeFolders::AsGiven, nullptr, limit);
        // Quarantine lines go to standard error, whole.
        std::mutex log_mutex;
        leftovers::QuarantineSeams quarantine_seams = system_quarantine_seams(
            os.registry, deny_check, [&err, &log_mutex](const std::string& line) {
                std::lock_guard lock(log_mutex);
                err << line << '\n';
                err.flush();
            });
        QuarantineCommands quarantine(quarantine_seams, tasks, nullptr, nullptr);
        CommandChain commands;
        commands.add(program);
        commands.add(quarantine);
        // Declared here, not inside the if, because the batch's thread uses them until wait_all
        // returns.
        std::optional<LeftoverCommands> leftover_commands;
        std::optional<CertainLeftovers> certain;
        if (leftovers) {
            // One proposals object is shared by the scan commands and the clearing step; it stays
            // null unless "certain" was asked for.
            auto proposals = leftovers_certain ? std::make_shared<LeftoverProposals>() : nullptr;
            leftover_commands.emplace(os, *leftovers, tasks, proposals);
            // Must precede the call below: a batch reads the hooks on its own thread, so setting
            // them later would race with it.
            program.set_program_hooks(leftover_commands->batch_hooks());
            commands.add(*leftover_commands);
            if (leftovers_certain) {
                certain.emplace(*leftover_commands, proposals, quarantine_seams);
                // On the batch's thread, before the next uninstaller starts.
                program.set_program_outcome([&](const uninstall::ProgramOutcome& outcome) {
                    // Runs inside the batch, which answers only after its last program, so these
                    // "leftovers" lines come before the final answer.
                    if (CertainLeftovers::applies_to(outcome.code)) {
                        printer.deliver("leftovers",
                                        certain->clear(outcome.id, outcome.display_name));
                    }
                });
            }
        }
        if (extra.add) extra.add(printer, commands);
        commands.call(args[0], command_args, respond);
        // The call can return before the work is done: uninstall_selected answers from its own
        // thread, and probe_missing_sizes answers first and sends sizes afterwards. The tasks
        // refer to locals of this block, so they must end before it does.
        tasks.wait_all();
    }

    std::lock_guard lock(answer_mutex);
    // A command that ended without calling the responder still yields an error line and status 1,
    // so a caller can count on an answer.
    if (!answered_ok) {
        printer.print({{"error", "The command ended without an answer"}});
        return kExitCommandFailed;
    }
    return *answered_ok ? kExitOk : kExitCommandFailed;
}

}  // namespace tw::app
