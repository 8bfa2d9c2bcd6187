#include <gtest/gtest.h>

#include <sstream>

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

class DispatcherTest : public ::testing::Test {
  protected:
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
    auto& mine = reg.key(platform::RootKey::CurrentUser,
                         "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Mine");
    mine.values["DisplayName"] = MemoryRegistry::sz("Mine");
    mine.values["UninstallString"] = MemoryRegistry::sz("C:\\Users\\ann\\u.exe");
    reg.key(platform::RootKey::LocalMachine,
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ed")
        .values["UninstallString"] = MemoryRegistry::sz("C:\\Windows\\u.exe");
    launcher.add_file("C:\\Users\\ann\\u.exe");
    launcher.add_file("C:\\Windows\\u.exe");
    platform::Seams with_files{reg, launcher.files, launcher};
    ProgramCommands on_files{with_files, sink, tasks, gate};
    auto c = testing::call_command(on_files, "list_programs", R"({"showSystem": false})", &tasks);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.ok->size(), 2u);
    EXPECT_EQ((*c.ok)[0]["displayName"], "Edwin");
    EXPECT_EQ((*c.ok)[0]["runsUnelevated"], false);
    EXPECT_EQ((*c.ok)[1]["displayName"], "Mine");
    EXPECT_EQ((*c.ok)[1]["runsUnelevated"], true);
}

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

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
    for (const char* name : {"List_programs", "list_programs ", "", "settings_git"}) {
        SCOPED_TRACE(name);
        auto c = call(name, "{}");
        EXPECT_FALSE(c.handled);
        EXPECT_EQ(c.answers, 0);
    }
    EXPECT_EQ(CommandChain::command_not_found("List_programs"), "Command List_programs not found");
}

TEST_F(DispatcherTest, CheckElevatedAnswersABoolean) {
    auto c = call("check_elevated", R"({"ignored": true})");
    ASSERT_TRUE(c.ok);
    EXPECT_TRUE(c.ok->is_boolean());
}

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
    EXPECT_TRUE(done.ok->is_null());
    EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(DispatcherTest, BatchRunningFromTheCallUntilTheAnswer) {
    EXPECT_FALSE(commands.batch_running());
    std::atomic<int> seen_running{0};
    sink.on_event = [&](std::string_view, const nlohmann::ordered_json&) {
        if (commands.batch_running()) ++seen_running;
    };
    auto done =
        call("uninstall_selected",
             R"({"ids": ["HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ed"]})");
    ASSERT_TRUE(done.ok);
    EXPECT_EQ(static_cast<std::size_t>(seen_running.load()), sink.count());
    EXPECT_GT(seen_running.load(), 0);
    EXPECT_FALSE(commands.batch_running());
}

// The tray library's gate admits each batch: refused with its text while an update installs
// (nothing runs, no event), admitted otherwise and counted as work until the answer.
TEST_F(DispatcherTest, BatchesPassTheUpdateGate) {
    sillwork::InstallGate work_gate;
    ProgramCommands gated{os, sink, tasks, gate, ProbeFolders::Listed, &work_gate};
    const std::string ids =
        R"({"ids": ["HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ed"]})";
    ASSERT_TRUE(work_gate.try_begin_install());
    auto refused = testing::call_command(gated, "uninstall_selected", ids, &tasks);
    EXPECT_EQ(refused.answers, 1);
    EXPECT_EQ(refused.error, "An update is being installed; try again in a moment");
    EXPECT_EQ(sink.count(), 0u);
    EXPECT_EQ(work_gate.running_work(), 0);

    work_gate.end_install();
    std::atomic<int> seen_as_work{0};
    sink.on_event = [&](std::string_view, const nlohmann::ordered_json&) {
        if (work_gate.running_work() == 1 && !work_gate.try_begin_install()) ++seen_as_work;
    };
    auto done = testing::call_command(gated, "uninstall_selected", ids, &tasks);
    ASSERT_TRUE(done.ok);
    EXPECT_GT(seen_as_work.load(), 0);
    EXPECT_EQ(static_cast<std::size_t>(seen_as_work.load()), sink.count());
    EXPECT_EQ(work_gate.running_work(), 0);
    EXPECT_TRUE(work_gate.try_begin_install());
}

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

ToolRun run_tool(platform::Seams& os, std::vector<std::string> args) {
    std::ostringstream out, err;
    int status = run_command_tool(args, os, out, err);
    return {status, out.str(), err.str()};
}

TEST_F(DispatcherTest, CommandToolPrintsOneLinePerAnswer) {
    auto ok = run_tool(os, {"list_programs", R"({"showSystem":true})"});
    EXPECT_EQ(ok.status, kExitOk);
    auto line = nlohmann::json::parse(ok.out);
    EXPECT_EQ(line["ok"][0]["displayName"], "Edwin");
    EXPECT_EQ(std::count(ok.out.begin(), ok.out.end(), '\n'), 1);

    auto missing = run_tool(os, {"list_programs"});  // ARGS_JSON defaults to {}
    EXPECT_EQ(missing.status, kExitCommandFailed);
    EXPECT_EQ(missing.out,
              "{\"error\":\"command list_programs missing required key showSystem\"}\n");

    auto unknown = run_tool(os, {"nope", "{}"});
    EXPECT_EQ(unknown.status, kExitCommandFailed);
    EXPECT_EQ(unknown.out, "{\"error\":\"Command nope not found\"}\n");
}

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
        EXPECT_NE(r.err.find("usage: tidewick-cmd COMMAND [ARGS_JSON]"), std::string::npos);
    }
    const std::string deep = R"({"ids":)" + std::string(50000, '[') + std::string(50000, ']') + "}";
    auto r = run_tool(os, {"uninstall_selected", deep});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_NE(r.err.find("ARGS_JSON is nested deeper than 64 levels"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tw::app
