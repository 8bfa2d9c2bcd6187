/*
 * Drives the program commands by name and JSON arguments, as the page does, and the command line
 * tool built on them, against a registry, files and a launcher held in memory. A call goes through
 * the dispatcher, its work may go on in the task runner, and the outcome comes back as a single
 * answer, while a batch also reports through events in the recording sink. Tests that need
 * uninstaller files, a clock of their own or an install gate build a second command table on the
 * same sink and runner.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "app/cmd_tool.h"
#include "app/dispatcher.h"
#include "command_call.h"
#include "fake_launcher.h"
#include "memory_files.h"
#include "memory_registry.h"
#include "recording_sink.h"
#include "sillwork/install_gate.h"

namespace tw::app {
namespace {

using testing::MemoryRegistry;

// The command table is built from the members declared above it, and members are initialised in
// the order of their declaration, so it has to stay last.
class DispatcherTest : public ::testing::Test {
  protected:
    // Ed has a display name and no uninstall command. Several tests lean on that: a batch with Ed
    // reports events but launches nothing.
    DispatcherTest() {
        reg.key(platform::RootKey::LocalMachine,
                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ed")
            .values["DisplayName"] = MemoryRegistry::sz("Edwin");
    }
    testing::CallRecord call(std::string_view name, const std::string& args_json) {
        return testing::call_command(commands, name, args_json, &tasks);
    }
    MemoryRegistry reg;
    testing::FakeLauncher launcher;
    platform::Seams os{reg, testing::empty_file_system(), launcher};
    testing::RecordingSink sink;
    TaskRunner tasks;
    std::shared_ptr<size::SizeProbeGate> gate = std::make_shared<size::SizeProbeGate>();
    ProgramCommands commands{os, sink, tasks, gate};
};

// An argument the command does not know is passed over without an error. An entry with nothing but
// a name still gets a category, and without an uninstall command it is not marked as running
// unelevated.
TEST_F(DispatcherTest, ListProgramsAnswersTheScan) {
    auto c = call("list_programs", R"({"showSystem": false, "unused": 5})");
    ASSERT_TRUE(c.handled);
    EXPECT_EQ(c.answers, 1);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.ok->size(), 1u);
    EXPECT_EQ((*c.ok)[0]["displayName"], "Edwin");
    EXPECT_EQ((*c.ok)[0]["category"], "Other");
    EXPECT_EQ((*c.ok)[0]["runsUnelevated"], false);
}

// The page is told beforehand which uninstallers will run with the signed-in user's rights.
TEST_F(DispatcherTest, ListProgramsMarksWhatRunsWithTheUsersRights) {
    // The two entries differ in both hive and folder: Mine is in the user's hive and its
    // uninstaller in the user's profile, Ed is machine-wide with its uninstaller under Windows.
    auto& mine = reg.key(platform::RootKey::CurrentUser,
                         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Mine");
    mine.values["DisplayName"] = MemoryRegistry::sz("Mine");
    mine.values["UninstallString"] = MemoryRegistry::sz("C:\\Users\\ann\\u.exe");
    reg.key(platform::RootKey::LocalMachine,
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ed")
        .values["UninstallString"] = MemoryRegistry::sz("C:\\Windows\\u.exe");
    launcher.add_file("C:\\Users\\ann\\u.exe");
    launcher.add_file("C:\\Windows\\u.exe");
    // The fixture's table sees an empty file system, so this test needs one that reads the
    // launcher's files, where both uninstallers exist.
    platform::Seams with_files{reg, launcher.files, launcher};
    ProgramCommands on_files{with_files, sink, tasks, gate};
    auto c = testing::call_command(on_files, "list_programs", R"({"showSystem": false})", &tasks);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.ok->size(), 2u);
    // The checks go by position, so they also hold the list to this order.
    EXPECT_EQ((*c.ok)[0]["displayName"], "Edwin");
    EXPECT_EQ((*c.ok)[0]["runsUnelevated"], false);
    EXPECT_EQ((*c.ok)[1]["displayName"], "Mine");
    EXPECT_EQ((*c.ok)[1]["runsUnelevated"], true);
}

// Every entry whose uninstaller is gone has its drive looked at, to tell a missing file from an
// unreachable drive; one list looks at each path once (under Wine a drive root took about 0.8 ms
// a look: 2,000 such entries cost 1.6 s).
TEST_F(DispatcherTest, ListLooksAtEachPathOnce) {
    // Three uninstallers on one drive, none of them in the file table, so each entry gives a
    // reason to look at the same drive root.
    for (const char* name : {"Ann", "Bo", "Cy"}) {
        auto& entry = reg.key(
            platform::RootKey::LocalMachine,
            std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + name);
        entry.values["DisplayName"] = MemoryRegistry::sz(name);
        entry.values["UninstallString"] =
            MemoryRegistry::sz(std::string("\"C:\\Gone\\") + name + "\\u.exe\"");
    }
    // With the drive there, the files count as missing and not as out of reach.
    launcher.paths["C:\\"] = platform::PathKind::Directory;
    platform::Seams with_files{reg, launcher.files, launcher};
    ProgramCommands on_files{with_files, sink, tasks, gate};
    auto c = testing::call_command(on_files, "list_programs", R"({"showSystem": false})", &tasks);
    ASSERT_TRUE(c.ok);
    // The three made here and the fixture's Ed.
    ASSERT_EQ(c.ok->size(), 4u);
    std::map<std::string, int> looks;
    for (const auto& path : launcher.probes) ++looks[path];
    EXPECT_EQ(looks["C:\\"], 1);
    EXPECT_EQ(looks["C:\\Gone\\Ann\\u.exe"], 1);
    // The drive root and three uninstaller paths make four. There is no room for a look at C:\Gone
    // or the folders in it, and Ed, having no command, adds none.
    EXPECT_EQ(looks.size(), 4u);
}

// The list made at start-up answers the page's first request as a scan then would have, once;
// a request that comes too long after the scan began, or asks for system components too, gets
// the registry as it is at that moment.
TEST_F(DispatcherTest, EarlyListAnswersTheFirstRequestWhileFresh) {
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    // A failed call gives an empty list here, which matches none of the expected ones, so it shows
    // up as a mismatch and not as a crash.
    const auto names = [](const testing::CallRecord& c) {
        std::vector<std::string> found;
        if (c.ok) {
            for (const auto& program : *c.ok) found.push_back(program["displayName"]);
        }
        return found;
    };
    struct Case {
        const char* name;
        // Counted from the moment the early scan began: at 5 seconds the list still serves, at 6
        // it does not.
        std::chrono::seconds request_after;
        const char* args;
        std::vector<std::string> first;
        bool batch_before = false;
    } cases[] = {
        {"fresh", std::chrono::seconds(5), R"({"showSystem": false})", {"Edwin"}},
        {"too old", std::chrono::seconds(6), R"({"showSystem": false})", {"Edwin", "Late"}},
        {"with system components",
         std::chrono::seconds(0),
         R"({"showSystem": true})",
         {"Edwin", "Late"}},
        // Uninstallers change the registry: a list read before a batch answers nobody after it.
        {"after a batch",
         std::chrono::seconds(1),
         R"({"showSystem": false})",
         {"Edwin", "Late"},
         true},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // A registry for each case, since the entry added half-way would otherwise already be
        // there when the next case makes its early list.
        MemoryRegistry registry;
        registry.key(platform::RootKey::LocalMachine, uninstall + "Ed").values["DisplayName"] =
            MemoryRegistry::sz("Edwin");
        platform::Seams seams{registry, testing::empty_file_system(), launcher};
        ProgramCommands table{seams, sink, tasks, gate};
        // Time stands still unless the test moves it. Both tables hold a reference to this
        // variable, so one addition below moves their clocks together.
        auto now = std::chrono::steady_clock::time_point{};
        table.set_clock([&now] { return now; });
        // The answer of a plain scan, kept as text while Edwin is still the only entry, to compare
        // with what the early list gives.
        const std::string before =
            testing::call_command(table, "list_programs", R"({"showSystem": false})").ok->dump();
        // A table that has answered once has no early list left to offer: a new one.
        ProgramCommands early{seams, sink, tasks, gate};
        // The clock has to be in place before the early list starts, or its age would be reckoned
        // from a different clock than the request's.
        early.set_clock([&now] { return now; });
        early.start_early_list();
        // The scan must be over before the registry changes. Otherwise it could pick up Late as
        // well, and the two sources could no longer be told apart.
        tasks.wait_all();
        // Late is the marker: an answer without it came from the early list, one with it from a
        // scan made after this point.
        registry.key(platform::RootKey::LocalMachine, uninstall + "Late").values["DisplayName"] =
            MemoryRegistry::sz("Late");
        now += cs.request_after;
        if (cs.batch_before) {
            // The id belongs to no entry, so nothing is uninstalled; that a batch ran at all is
            // enough to drop the early list.
            const auto batch = testing::call_command(early, "uninstall_selected",
                                                     R"({"ids": ["HKLM\\Missing"]})", &tasks);
            EXPECT_EQ(batch.answers, 1);
        }
        const auto first = testing::call_command(early, "list_programs", cs.args, &tasks);
        EXPECT_EQ(first.answers, 1);
        EXPECT_EQ(names(first), cs.first);
        // Only the fresh case expects a single name, and only there can the answer equal the one
        // taken before Late was added.
        if (cs.first.size() == 1) {
            EXPECT_EQ(first.ok->dump(), before) << "the same answer a scan gives";
        }
        // Never twice: the next request sees the registry as it is now.
        const auto next =
            testing::call_command(early, "list_programs", R"({"showSystem": false})", &tasks);
        // Holds in each case, whether the early list was used up by the first request or passed
        // over by it.
        EXPECT_EQ(names(next), (std::vector<std::string>{"Edwin", "Late"}));
    }
}

// Keys are matched with their case, so showsystem counts as absent. Values are not converted:
// neither 1 nor "true" passes for a boolean. The message quotes a number or a string but names a
// list only by its kind.
TEST_F(DispatcherTest, ArgumentErrorsHaveExactTexts) {
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {"{}", "command list_programs missing required key showSystem"},
        {R"({"showsystem": true})", "command list_programs missing required key showSystem"},
        {R"({"showSystem": 1})",
         "invalid args `showSystem` for command `list_programs`: invalid type: integer `1`, "
         "expected a boolean"},
        {R"({"showSystem": "true"})",
         "invalid args `showSystem` for command `list_programs`: invalid type: string \"true\", "
         "expected a boolean"},
        {R"({"showSystem": null})",
         "invalid args `showSystem` for command `list_programs`: invalid type: null, expected a "
         "boolean"},
        {R"({"showSystem": [true]})",
         "invalid args `showSystem` for command `list_programs`: invalid type: sequence, "
         "expected a boolean"},
        {R"({"showSystem": 0.5})",
         "invalid args `showSystem` for command `list_programs`: invalid type: floating point "
         "`0.5`, expected a boolean"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.args);
        auto c = call("list_programs", cs.args);
        ASSERT_TRUE(c.handled);
        EXPECT_EQ(c.answers, 1);
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.error, cs.error);
    }
}

// Names match exactly: a capital, a trailing space, an empty name and two swapped letters all
// miss. An unhandled name gets no answer from the table, so the caller has to supply the not-found
// text, which is checked apart.
TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
    for (const char* name : {"List_programs", "list_programs ", "", "settings_git"}) {
        SCOPED_TRACE(name);
        auto c = call(name, "{}");
        EXPECT_FALSE(c.handled);
        EXPECT_EQ(c.answers, 0);
    }
    EXPECT_EQ(CommandChain::command_not_found("List_programs"), "Command List_programs not found");
}

// Nothing in the fixture settles which value comes back, so only its type is checked.
TEST_F(DispatcherTest, CheckElevatedAnswersABoolean) {
    auto c = call("check_elevated", R"({"ignored": true})");
    ASSERT_TRUE(c.ok);
    EXPECT_TRUE(c.ok->is_boolean());
}

// Each argument fault is answered once, with its own text. The wait may be 0 to 600 seconds, and
// -1 and 601 lie just outside. A wrong element inside ids is reported under the name of the list
// but with the type wanted for the element. An empty list has the right type and is refused all
// the same.
TEST_F(DispatcherTest, UninstallSelectedDecodesIdsAndAnswersAfterTheBatch) {
    const struct {
        const char* args;
        const char* error;
    } cases[] = {
        {"{}", "command uninstall_selected missing required key ids"},
        {R"({"ids": "Ed"})",
         "invalid args `ids` for command `uninstall_selected`: invalid type: string \"Ed\", "
         "expected a sequence"},
        {R"({"ids": ["a", 1]})",
         "invalid args `ids` for command `uninstall_selected`: invalid type: integer `1`, "
         "expected a string"},
        {R"({"ids": []})", "No programs selected"},
        {R"({"ids": ["x"], "installerWaitSeconds": "3"})",
         "invalid args `installerWaitSeconds` for command `uninstall_selected`: invalid type: "
         "string \"3\", expected an integer from 0 to 600"},
        {R"({"ids": ["x"], "installerWaitSeconds": 601})",
         "invalid args `installerWaitSeconds` for command `uninstall_selected`: 601 is not from 0 "
         "to 600"},
        {R"({"ids": ["x"], "installerWaitSeconds": -1})",
         "invalid args `installerWaitSeconds` for command `uninstall_selected`: -1 is not from 0 "
         "to 600"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.args);
        auto c = call("uninstall_selected", cs.args);
        ASSERT_TRUE(c.handled);
        EXPECT_EQ(c.answers, 1);
        EXPECT_EQ(c.error, cs.error);
    }
    // Ed has no uninstall command: the batch reports that through events and still succeeds.
    auto done =
        call("uninstall_selected",
             R"({"ids": ["HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ed"]})");
    EXPECT_EQ(done.answers, 1);
    ASSERT_TRUE(done.ok);
    // Success carries no data: how each program fared is told by the events alone.
    EXPECT_TRUE(done.ok->is_null());
    // The launcher has recorded since the start of the test, so this covers the refused calls too.
    EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(DispatcherTest, BatchRunningFromTheCallUntilTheAnswer) {
    EXPECT_FALSE(commands.batch_running());
    // The end hook comes once per batch, once the batch no longer counts as running.
    std::atomic<int> ended{0}, ended_while_running{0};
    // The hook asks the table whether a batch is running from inside the call, which catches an
    // end announced too early. The counters are atomic because hooks may run on the runner's
    // threads.
    commands.on_batches_ended([&] {
        ++ended;
        if (commands.batch_running()) ++ended_while_running;
    });
    std::atomic<int> seen_running{0};
    sink.on_event = [&](std::string_view, const nlohmann::ordered_json&) {
        if (commands.batch_running()) ++seen_running;
    };
    auto done =
        call("uninstall_selected",
             R"({"ids": ["HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ed"]})");
    ASSERT_TRUE(done.ok);
    // Equal counts mean that the batch was running at each event, the first and the last included.
    // The check after it rules out the empty match of 0 with 0.
    EXPECT_EQ(static_cast<std::size_t>(seen_running.load()), sink.count());
    EXPECT_GT(seen_running.load(), 0);
    EXPECT_FALSE(commands.batch_running());
    // The answer may arrive before the end hook has run, so the count is read only after the
    // runner has nothing left to do.
    tasks.wait_all();
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(ended_while_running.load(), 0);
}

// The tray library's gate admits each batch: refused with its text while an update installs
// (nothing runs, no event), admitted otherwise and counted as work until the answer.
TEST_F(DispatcherTest, BatchesPassTheUpdateGate) {
    sillwork::InstallGate work_gate;
    // The folder option has to be written out to reach the gate parameter behind it.
    ProgramCommands gated{os, sink, tasks, gate, ProbeFolders::Listed, &work_gate};
    const std::string ids =
        R"({"ids": ["HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ed"]})";
    // The test takes the updater's part and holds the gate for an install, so the batch that
    // follows must be turned away.
    ASSERT_TRUE(work_gate.try_begin_install());
    auto refused = testing::call_command(gated, "uninstall_selected", ids, &tasks);
    EXPECT_EQ(refused.answers, 1);
    EXPECT_EQ(refused.error, "An update is being installed; try again in a moment");
    EXPECT_EQ(sink.count(), 0u);
    // A refused batch must not stay counted as work, or the gate would never let an install begin
    // again.
    EXPECT_EQ(work_gate.running_work(), 0);

    work_gate.end_install();
    std::atomic<int> seen_as_work{0};
    sink.on_event = [&](std::string_view, const nlohmann::ordered_json&) {
        // Checks the exclusion from the other side: while the batch reports, it counts as one
        // piece of work and an install cannot begin. The attempt is made only when the count is 1.
        if (work_gate.running_work() == 1 && !work_gate.try_begin_install()) ++seen_as_work;
    };
    auto done = testing::call_command(gated, "uninstall_selected", ids, &tasks);
    ASSERT_TRUE(done.ok);
    EXPECT_GT(seen_as_work.load(), 0);
    // The refused call left no event behind, so the sink's total is that of the admitted batch
    // alone.
    EXPECT_EQ(static_cast<std::size_t>(seen_as_work.load()), sink.count());
    EXPECT_EQ(work_gate.running_work(), 0);
    // With the batch answered its hold is gone, and an install can begin at once.
    EXPECT_TRUE(work_gate.try_begin_install());
}

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the tool inside the test process with string streams for its two outputs, so that answers
// and usage messages can be checked apart.
ToolRun run_tool(platform::Seams& os, std::vector<std::string> args) {
    std::ostringstream out, err;
    int status = run_command_tool(args, os, out, err);
    return {status, out.str(), err.str()};
}

// A command that fails is still an answer: it goes to the normal output as one line of JSON, and
// only the exit status tells it from success.
TEST_F(DispatcherTest, CommandToolPrintsOneLinePerAnswer) {
    auto ok = run_tool(os, {"list_programs", R"({"showSystem":true})"});
    EXPECT_EQ(ok.status, kExitOk);
    auto line = nlohmann::json::parse(ok.out);
    EXPECT_EQ(line["ok"][0]["displayName"], "Edwin");
    // One line feed in the whole output, so a caller can read an answer line by line.
    EXPECT_EQ(std::count(ok.out.begin(), ok.out.end(), '\n'), 1);

    auto missing = run_tool(os, {"list_programs"});  // ARGS_JSON defaults to {}
    EXPECT_EQ(missing.status, kExitCommandFailed);
    EXPECT_EQ(missing.out,
              "{\"error\":\"command list_programs missing required key showSystem\"}\n");

    auto unknown = run_tool(os, {"nope", "{}"});
    EXPECT_EQ(unknown.status, kExitCommandFailed);
    EXPECT_EQ(unknown.out, "{\"error\":\"Command nope not found\"}\n");
}

// Usage faults are found before any command runs: they have an exit status of their own and leave
// the normal output empty, so a script never takes one for an answer. The arguments must be one
// JSON object; a list or a string is valid JSON and still refused.
TEST_F(DispatcherTest, CommandToolUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"list_programs", "{not json"},
        {"list_programs", "[true]"},
        {"list_programs", "\"text\""},
        {"list_programs", "{}", "extra"},
        {"list_programs", "{\"a\": \"\xFF\"}"},  // not UTF-8
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size() > 1 ? args[1] : "(none)");
        auto r = run_tool(os, args);
        EXPECT_EQ(r.status, kExitUsage);
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find("usage: tidewick-cmd [--timeout MIN] COMMAND [ARGS_JSON]"),
                  std::string::npos);
    }
    // --timeout takes a plain number of minutes above zero, for uninstall_selected only.
    const struct {
        // Exponents, signs, nan and a second point are all turned down, and 20000 shows that there
        // is an upper limit too. The last case is a good number given to the wrong command.
        std::vector<std::string> args;
        const char* problem;
    } timeouts[] = {
        {{"--timeout"}, "--timeout needs a number of minutes"},
        {{"--timeout", "0", "uninstall_selected"}, "--timeout 0: not a number of minutes above 0"},
        {{"--timeout", "-1", "uninstall_selected"}, "--timeout -1: not a number"},
        {{"--timeout", "1e3", "uninstall_selected"}, "--timeout 1e3: not a number"},
        {{"--timeout", "nan", "uninstall_selected"}, "--timeout nan: not a number"},
        {{"--timeout", "1.2.3", "uninstall_selected"}, "--timeout 1.2.3: not a number"},
        {{"--timeout", "20000", "uninstall_selected"}, "--timeout 20000: not a number"},
        {{"--timeout", "5", "list_programs"}, "--timeout applies to uninstall_selected only"},
    };
    for (const auto& cs : timeouts) {
        SCOPED_TRACE(cs.problem);
        auto t = run_tool(os, cs.args);
        EXPECT_EQ(t.status, kExitUsage);
        EXPECT_TRUE(t.out.empty());
        // A search, not a comparison: the expected texts are only the part of the message that
        // matters, and usage help may stand around them.
        EXPECT_NE(t.err.find(cs.problem), std::string::npos) << t.err;
    }
    // The brackets balance, so only the depth is wrong: 50,000 levels against a limit of 64. Code
    // that went one call deeper for each level could run out of stack here instead of giving a
    // message.
    const std::string deep = R"({"ids":)" + std::string(50000, '[') + std::string(50000, ']') + "}";
    auto r = run_tool(os, {"uninstall_selected", deep});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_NE(r.err.find("ARGS_JSON is nested deeper than 64 levels"), std::string::npos) << r.err;
}

// The requests the page makes of a running batch: each names the program it means, and one that
// comes when that program no longer runs is answered with an error, never applied to another.
TEST_F(DispatcherTest, RequestsToTheRunningBatch) {
    const std::string ed = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ed";
    // Dumped as JSON to double the backslashes and add the quotes, so that the id can be put
    // straight into argument text.
    const std::string ed_json = nlohmann::json(ed).dump();
    reg.key(platform::RootKey::LocalMachine,
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ed")
        .values["UninstallString"] = MemoryRegistry::sz("\"C:\\Ed\\uninstall.exe\"");
    launcher.add_file("C:\\Ed\\uninstall.exe");
    // The engine looks for the uninstaller through the launcher's table.
    platform::Seams seams{reg, launcher.files, launcher};
    ProgramCommands running{seams, sink, tasks, gate};
    auto ask_and_wait = [&](std::string_view name, const std::string& args) {
        return testing::call_command(running, name, args, &tasks);
    };

    // No batch: nothing to ask.
    EXPECT_EQ(ask_and_wait("uninstall_stop_after_current", "{}").error,
              "No uninstall batch is running");
    // Without a batch any id gets this answer, the same as one that names a program no longer
    // running.
    EXPECT_EQ(ask_and_wait("uninstall_skip_current", R"({"id": "x"})").error,
              "This uninstaller is no longer running");
    EXPECT_EQ(ask_and_wait("uninstall_show_window", R"({"id": "x"})").error,
              "This uninstaller is no longer running");
    // Arguments are decoded before the batch is looked at: the missing key is reported although
    // nothing runs.
    EXPECT_EQ(ask_and_wait("uninstall_skip_current", "{}").error,
              "command uninstall_skip_current missing required key id");
    EXPECT_EQ(ask_and_wait("uninstall_show_window", R"({"id": 3})").error,
              "invalid args `id` for command `uninstall_show_window`: invalid type: integer `3`, "
              "expected a string");

    // Asked while the batch runs; the answers are read once it has ended.
    auto ask = [&](std::string_view name, const std::string& args) {
        auto record = std::make_shared<testing::CallRecord>();
        running.dispatch(name, nlohmann::json::parse(args), [record](Answer a) {
            ++record->answers;
            if (a.ok()) {
                record->ok = a.value();
            } else {
                record->error = a.error();
            }
        });
        return record;
    };
    std::shared_ptr<testing::CallRecord> other, shown, stop, skipped;
    bool front_asked = false;
    // Stands in for the running uninstaller. The batch cannot go on until this returns, so each
    // request made here meets Ed as the current program.
    launcher.on_launch = [&](const platform::LaunchRequest& request) {
        // Reporting a window that needs the user is what brings the "waiting" event expected
        // below.
        request.watch->window_shown(true);
        // Ed is running, but the request names another program. It must be refused and leave Ed
        // alone, or a late click on the page would hit the wrong uninstaller.
        other = ask("uninstall_skip_current", R"({"id": "HKLM\\Other"})");
        shown = ask("uninstall_show_window", "{\"id\": " + ed_json + "}");
        // Answered as the launcher's wait answers it, at its next look.
        for (int i = 0; i < 20000 && !front_asked; ++i) {
            // Polls as the real wait would. At most 20,000 rounds of 1 ms, so a request that gets
            // lost fails the test after some 20 seconds and does not hang it.
            front_asked = request.watch->take_front_request();
            if (!front_asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The request to show the window is answered with this result; taking the request alone
        // does not say whether the window came to the front.
        request.watch->front_result(true, "");
        stop = ask("uninstall_stop_after_current", "{}");
        // Skipping ends only the current program, while the stop just asked for keeps the next
        // from starting. Both are made, so the statuses below must show one effect each.
        skipped = ask("uninstall_skip_current", "{\"id\": " + ed_json + "}");
        platform::LaunchResult result;
        // The skip has to be visible on the watch by now. If it were not, the launch would end as
        // a normal exit and the status would not read as skipped.
        result.kind = request.watch->end_requested() ? platform::LaunchResult::Kind::Ended
                                                     : platform::LaunchResult::Kind::Exited;
        return result;
    };
    // The same id twice gives the batch a second item to hold back without needing another program
    // in the registry.
    auto done = ask_and_wait("uninstall_selected", "{\"ids\": [" + ed_json + ", " + ed_json + "]}");
    ASSERT_TRUE(done.ok);
    // These records are filled in by callbacks, so they are read only here, after the batch has
    // been answered.
    EXPECT_EQ(other->error, "This uninstaller is no longer running");
    EXPECT_TRUE(front_asked) << "the request to show the window never reached the wait (20 s)";
    EXPECT_TRUE(shown->ok) << shown->error.value_or("");
    EXPECT_TRUE(stop->ok) << stop->error.value_or("");
    EXPECT_TRUE(skipped->ok) << skipped->error.value_or("");
    std::vector<std::string> statuses;
    for (const auto& e : sink.events()) {
        if (e["event"] == "uninstall-progress") {
            // Status and message are joined into one string, so a single comparison checks both
            // and the order of the events.
            statuses.push_back(e["payload"]["status"].get<std::string>() + " " +
                               e["payload"]["message"].get<std::string>());
        }
    }
    // The second Ed is never started: the batch was stopped after the first.
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            "running Starting silent uninstall\u2026",
                            "waiting Waiting for you in the uninstaller's window",
                            "failed Skipped by you",
                            "not-started Not started (stopped by you)",
                        }));
    EXPECT_EQ(launcher.launches.size(), 1u);
}

}  // namespace
}  // namespace tw::app
