// The batch runner: fresh scan per id, the events of every outcome, the pauses, and the removal
// of leftover entries, over an in-memory registry and a fake launcher.
#include <gtest/gtest.h>

#include "fake_launcher.h"
#include "memory_registry.h"
#include "recording_sink.h"
#include "uninstall/batch.h"

namespace tw::uninstall {
namespace {

using platform::RootKey;
using testing::FakeLauncher;
using testing::MemoryRegistry;

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kMachine = std::string("HKLM\\") + kUninstall + "\\";
const std::string kUser = std::string("HKCU\\") + kUninstall + "\\";

// Events as compact lines: "status|message|exitCode" (and the display name where it matters).
class Recorder {
  public:
    Recorder() {
        sink.on_event = [this](std::string_view event, const nlohmann::ordered_json& payload) {
            record(event, payload);
        };
    }
    void record(std::string_view event, const nlohmann::ordered_json& payload) {
        if (event == "uninstall-finished") {
            lines.push_back(payload.is_null() ? "finished" : "finished with data");
            return;
        }
        payloads.push_back(payload);
        lines.push_back(payload["displayName"].get<std::string>() + "|" +
                        payload["status"].get<std::string>() + "|" + payload["message"].dump() +
                        "|" + payload["exitCode"].dump());
    }
    testing::RecordingSink sink;
    std::vector<std::string> lines;
    std::vector<nlohmann::ordered_json> payloads;
};

class UninstallBatch : public ::testing::Test {
  protected:
    void add(RootKey root, const std::string& subkey, const std::string& name,
             const std::string& command, bool system = false) {
        auto& key = reg.key(root, std::string(kUninstall) + "\\" + subkey);
        key.values["DisplayName"] = MemoryRegistry::sz(name);
        key.values["UninstallString"] = MemoryRegistry::sz(command);
        if (system) key.values["SystemComponent"] = MemoryRegistry::dword(1);
    }
    Result<std::monostate> run(const std::vector<std::string>& ids) {
        BatchSeams seams{reg, launcher, launcher.files, events.sink,
                         [this](std::chrono::milliseconds ms) {
                             events.lines.push_back("pause " + std::to_string(ms.count()));
                         }};
        seams.outcome = record_outcome();
        return run_uninstall_batch(ids, seams);
    }
    bool exists(RootKey root, const std::string& subkey) const {
        return reg.find(root, std::string(kUninstall) + "\\" + subkey) != nullptr;
    }
    // What a real uninstaller does on its way: deletes its own entry.
    void remove(RootKey root, const std::string& subkey) {
        std::erase_if(reg.key(root, kUninstall).subkeys, [&](const auto& entry) {
            return entry.first == std::u16string(subkey.begin(), subkey.end());
        });
    }
    // Every launch removes the entry `subkey` and exits with `code`.
    void uninstaller_removes(RootKey root, const std::string& subkey, std::uint32_t code = 0) {
        launcher.on_launch = [this, root, subkey, code](const platform::LaunchRequest&) {
            remove(root, subkey);
            return FakeLauncher::exited(code);
        };
    }

    // Each program's outcome as "name|code".
    std::function<void(const ProgramOutcome&)> record_outcome() {
        return
            [this](const ProgramOutcome& o) { outcomes.push_back(o.display_name + "|" + o.code); };
    }

    MemoryRegistry reg;
    FakeLauncher launcher;
    Recorder events;
    std::vector<std::string> outcomes;
};

TEST_F(UninstallBatch, OneProgramThatSucceeds) {
    add(RootKey::LocalMachine, "Ok", "Okapi", "\"C:\\Okapi\\uninstall.exe\"");
    launcher.add_file("C:\\Okapi\\uninstall.exe");
    uninstaller_removes(RootKey::LocalMachine, "Ok");
    ASSERT_TRUE(run({kMachine + "Ok"}).ok());
    EXPECT_EQ(events.lines, (std::vector<std::string>{
                                "Okapi|running|\"Starting silent uninstall\xE2\x80\xA6\"|null",
                                "Okapi|uninstalled|\"Uninstalled successfully\"|0",
                                "pause 400",
                                "finished",
                            }));
    // Every member is there, in order, even when null.
    ASSERT_EQ(events.payloads.size(), 2u);
    EXPECT_EQ(events.payloads[0].dump(),
              "{\"id\":\"" + nlohmann::json(kMachine + "Ok").dump().substr(1) +
                  ",\"displayName\":\"Okapi\",\"status\":\"running\",\"message\":\"Starting "
                  "silent uninstall\xE2\x80\xA6\",\"exitCode\":null}");
}

// A per-user entry's uninstaller is started with the signed-in user's rights, and its row says
// so when that is what happened; when the system could not give those rights, it does not.
TEST_F(UninstallBatch, PerUserEntriesRunWithTheUsersRights) {
    add(RootKey::CurrentUser, "Mine", "Marten", "\"C:\\Marten\\uninstall.exe\"");
    add(RootKey::CurrentUser, "Also", "Auk", "\"C:\\Auk\\uninstall.exe\"");
    add(RootKey::LocalMachine, "Ok", "Okapi", "\"C:\\Okapi\\uninstall.exe\"");
    for (const char* file :
         {"C:\\Marten\\uninstall.exe", "C:\\Auk\\uninstall.exe", "C:\\Okapi\\uninstall.exe"}) {
        launcher.add_file(file);
    }
    launcher.on_launch = [this](const platform::LaunchRequest& r) {
        if (r.program == "C:\\Marten\\uninstall.exe") remove(RootKey::CurrentUser, "Mine");
        auto result = FakeLauncher::exited(r.program == "C:\\Marten\\uninstall.exe" ? 0 : 3010);
        // Auk's launch is the one where the system had no unelevated token to give.
        result.unelevated =
            r.run_as == platform::RunAs::SignedInUser && r.program != "C:\\Auk\\uninstall.exe";
        return result;
    };
    ASSERT_TRUE(run({kUser + "Mine", kUser + "Also", kMachine + "Ok"}).ok());
    ASSERT_EQ(launcher.launches.size(), 3u);
    EXPECT_EQ(launcher.launches[0].run_as, platform::RunAs::SignedInUser);
    EXPECT_EQ(launcher.launches[1].run_as, platform::RunAs::SignedInUser);
    EXPECT_EQ(launcher.launches[2].run_as, platform::RunAs::ThisProcess);
    EXPECT_EQ(events.lines[1],
              "Marten|uninstalled|\"Uninstalled successfully \xE2\x80\x94 ran without "
              "administrator rights\"|0");
    EXPECT_EQ(events.lines[4], "Auk|uninstalled|\"Uninstalled (reboot required)\"|3010");
    EXPECT_EQ(events.lines[7], "Okapi|uninstalled|\"Uninstalled (reboot required)\"|3010");
}

// The uninstaller's exit code, checked against its entry once it has ended: a success code
// with the entry still there is no success (unless a restart is due), and an error code with the
// entry gone is one.
TEST_F(UninstallBatch, ExitCodeAndEntryToEvents) {
    enum class Entry { Removed, Kept, Unreadable };
    const struct {
        std::uint32_t code;
        Entry entry;
        std::string final_line;
        std::string outcome;  // the code scripts read
    } cases[] = {
        {0, Entry::Removed, "A|uninstalled|\"Uninstalled successfully\"|0", "removed"},
        {0, Entry::Kept, "A|failed|\"The uninstaller finished, but A is still installed\"|0",
         "still_installed"},
        {3010, Entry::Removed, "A|uninstalled|\"Uninstalled (reboot required)\"|3010",
         "reboot_required"},
        {3010, Entry::Kept, "A|uninstalled|\"Uninstalled (reboot required)\"|3010",
         "reboot_required"},
        {1641, Entry::Kept, "A|uninstalled|\"Uninstalled (reboot required)\"|1641",
         "reboot_required"},
        {1641, Entry::Removed, "A|uninstalled|\"Uninstalled (reboot required)\"|1641",
         "reboot_required"},
        {1, Entry::Removed, "A|uninstalled|\"Uninstalled (the uninstaller reported code 1)\"|1",
         "removed"},
        {1, Entry::Kept, "A|failed|\"Uninstaller exited with code 1\"|1", "failed"},
        {1605, Entry::Kept, "A|failed|\"Uninstaller exited with code 1605\"|1605", "failed"},
        {0xC0000005u, Entry::Removed,
         "A|uninstalled|\"Uninstalled (the uninstaller reported code -1073741819)\"|-1073741819",
         "removed"},
        {0xC0000005u, Entry::Kept,
         "A|failed|\"Uninstaller exited with code -1073741819\"|-1073741819", "failed"},
        // What cannot be read afterwards neither counts for the uninstaller nor against it.
        {0, Entry::Unreadable, "A|uninstalled|\"Uninstalled successfully\"|0", "removed"},
        {2, Entry::Unreadable, "A|failed|\"Uninstaller exited with code 2\"|2", "failed"},
    };
    launcher.add_file("C:\\A\\u.exe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.final_line);
        reg = MemoryRegistry();
        add(RootKey::LocalMachine, "A", "A", "C:\\A\\u.exe");
        events.lines.clear();
        outcomes.clear();
        launcher.on_launch = [&](const auto&) {
            if (c.entry == Entry::Removed) remove(RootKey::LocalMachine, "A");
            if (c.entry == Entry::Unreadable) {
                reg.key(RootKey::LocalMachine, std::string(kUninstall) + "\\A").deny_open = true;
            }
            return FakeLauncher::exited(c.code);
        };
        ASSERT_TRUE(run({kMachine + "A"}).ok());
        ASSERT_EQ(events.lines.size(), 4u);
        EXPECT_EQ(events.lines[1], c.final_line);
        EXPECT_EQ(outcomes, std::vector<std::string>{"A|" + c.outcome});
        EXPECT_EQ(reg.open_keys(), 0);
    }
}

// While the uninstaller's processes run, the launcher may ask whether the entry is gone yet;
// what it left running is named before the final event, which keeps its own text.
TEST_F(UninstallBatch, WhatTheUninstallerLeftRunning) {
    add(RootKey::LocalMachine, "A", "A", "C:\\A\\u.exe");
    launcher.add_file("C:\\A\\u.exe");
    std::vector<bool> answers;
    launcher.on_launch = [&](const platform::LaunchRequest& request) {
        EXPECT_EQ(request.after_first_exit.grace, std::chrono::seconds(10));
        if (!request.after_first_exit.work_done) {
            ADD_FAILURE() << "the launch has no question about the entry";
            return FakeLauncher::exited(0);
        }
        answers.push_back(request.after_first_exit.work_done());
        remove(RootKey::LocalMachine, "A");
        answers.push_back(request.after_first_exit.work_done());
        auto result = FakeLauncher::exited(0);
        result.left_running = {{"msedge.exe", 1234}, {"survey helper.exe", 99}};
        return result;
    };
    ASSERT_TRUE(run({kMachine + "A"}).ok());
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_EQ(events.lines,
              (std::vector<std::string>{
                  "A|running|\"Starting silent uninstall\xE2\x80\xA6\"|null",
                  "A|running|\"left running: msedge.exe (pid 1234), survey helper.exe (pid "
                  "99)\"|null",
                  "A|uninstalled|\"Uninstalled successfully\"|0",
                  "pause 400",
                  "finished",
              }));
}

TEST_F(UninstallBatch, SkipsUnknownAndProtectedIdsWithoutPause) {
    add(RootKey::LocalMachine, "Sys", "Lattice", "C:\\L\\u.exe", /*system=*/true);
    add(RootKey::CurrentUser, "Gone", "Gone Away", "C:\\G\\u.exe");
    launcher.add_file("C:\\G\\u.exe");
    // The first uninstall removes its own entry, so the same id a second time is not found.
    launcher.on_launch = [&](const auto&) {
        reg.key(RootKey::CurrentUser, kUninstall).subkeys.clear();
        return FakeLauncher::exited(0);
    };
    ASSERT_TRUE(
        run({kMachine + "Nope", kMachine + "Sys", kUser + "Gone", kUser + "Gone", "hklm\\x\\y"})
            .ok());
    EXPECT_EQ(events.lines, (std::vector<std::string>{
                                "(unknown)|failed|\"Program no longer found in registry\"|null",
                                "Lattice|failed|\"Protected entry \xE2\x80\x94 skipped\"|null",
                                "Gone Away|running|\"Starting silent uninstall\xE2\x80\xA6\"|null",
                                "Gone Away|uninstalled|\"Uninstalled successfully\"|0",
                                "pause 400",
                                "(unknown)|failed|\"Program no longer found in registry\"|null",
                                "(unknown)|failed|\"Program no longer found in registry\"|null",
                                "finished",
                            }));
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{"(unknown)|already_absent", "Lattice|skipped_protected",
                                        "Gone Away|removed", "(unknown)|already_absent",
                                        "(unknown)|already_absent"}));
    EXPECT_EQ(launcher.launches.size(), 1u);
    // The id is echoed as received.
    EXPECT_EQ(events.payloads.back()["id"], "hklm\\x\\y");
}

TEST_F(UninstallBatch, EmptyListSendsNothing) {
    auto result = run({});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No programs selected");
    EXPECT_TRUE(events.lines.empty());
}

TEST_F(UninstallBatch, MissingUninstallerRemovesTheLeftoverEntry) {
    add(RootKey::LocalMachine, "Orphan", "Lanternfish", "\"C:\\Lantern\\uninstall.exe\" /S");
    reg.key(RootKey::LocalMachine, std::string(kUninstall) + "\\Orphan\\Nested");
    add(RootKey::LocalMachine, "Other", "Other", "C:\\O\\u.exe");
    launcher.paths["C:\\"] = platform::PathKind::Directory;
    ASSERT_TRUE(run({kMachine + "Orphan"}).ok());
    EXPECT_EQ(events.lines,
              (std::vector<std::string>{
                  "Lanternfish|running|\"Starting silent uninstall\xE2\x80\xA6\"|null",
                  "Lanternfish|running|\"Uninstaller not found (C:\\\\Lantern\\\\uninstall.exe) "
                  "\xE2\x80\x94 removing leftover registry entry\xE2\x80\xA6\"|null",
                  "Lanternfish|uninstalled|\"Uninstaller missing \xE2\x80\x94 removed leftover "
                  "registry entry\"|0",
                  "pause 400",
                  "finished",
              }));
    EXPECT_FALSE(exists(RootKey::LocalMachine, "Orphan"));
    EXPECT_TRUE(exists(RootKey::LocalMachine, "Other"));
    EXPECT_EQ(reg.open_keys(), 0);
}

TEST_F(UninstallBatch, UnreachableDriveKeepsTheEntry) {
    add(RootKey::LocalMachine, "OnUsb", "On Usb", "\"E:\\Apps\\uninstall.exe\"");
    ASSERT_TRUE(run({kMachine + "OnUsb"}).ok());
    ASSERT_EQ(events.lines.size(), 4u);
    EXPECT_EQ(events.lines[1],
              "On Usb|failed|\"Uninstaller location not available (E:\\\\Apps\\\\uninstall.exe): "
              "its drive or network share cannot be reached\"|null");
    EXPECT_TRUE(exists(RootKey::LocalMachine, "OnUsb"));
}

TEST_F(UninstallBatch, LeftoverRemovalFailures) {
    add(RootKey::LocalMachine, "Orphan", "Orphan", "C:\\Gone\\u.exe");
    launcher.paths["C:\\"] = platform::PathKind::Directory;
    reg.key(RootKey::LocalMachine, kUninstall).deny_write = true;
    ASSERT_TRUE(run({kMachine + "Orphan"}).ok());
    ASSERT_EQ(events.lines.size(), 5u);
    EXPECT_EQ(events.lines[2],
              std::string("Orphan|failed|\"Uninstaller missing (C:\\\\Gone\\\\u.exe) and registry "
                          "cleanup failed: Cannot open uninstall parent key (") +
                  "SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall): Access is "
                  "denied. (os error 5)\"|null");
    EXPECT_TRUE(exists(RootKey::LocalMachine, "Orphan"));
    EXPECT_EQ(reg.open_keys(), 0);
}

// A visible entry and a hidden twin with the same name, publisher and version: the batch runs
// the visible one's own uninstaller, not "no longer found".
TEST_F(UninstallBatch, TheVisibleTwinIsRemovedByItsOwnCommand) {
    add(RootKey::LocalMachine, "TwinHidden", "Twin", "\"C:\\Hidden\\uninstall.exe\"", true);
    add(RootKey::CurrentUser, "TwinVisible", "Twin", "\"C:\\Visible\\uninstall.exe\"");
    launcher.add_file("C:\\Hidden\\uninstall.exe");
    launcher.add_file("C:\\Visible\\uninstall.exe");
    EXPECT_TRUE(run({kUser + "TwinVisible"}).ok());
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(launcher.launches[0].program, "C:\\Visible\\uninstall.exe");
}

// One batch at a time: another one in this process, or one that another process holds, is
// refused before anything is run or reported.
TEST_F(UninstallBatch, ASecondBatchIsRefused) {
    add(RootKey::LocalMachine, "Ok", "Okapi", "\"C:\\Okapi\\uninstall.exe\"");
    launcher.add_file("C:\\Okapi\\uninstall.exe");

    launcher.claim_held_elsewhere = true;
    auto refused = run({kMachine + "Ok"});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Another uninstall batch is already running on this computer");
    EXPECT_TRUE(launcher.launches.empty());
    EXPECT_TRUE(events.lines.empty());
    launcher.claim_held_elsewhere = false;

    // The first batch's uninstaller starts a second batch while it runs.
    std::optional<Result<std::monostate>> inner;
    launcher.on_launch = [&](const platform::LaunchRequest&) {
        FakeLauncher other;
        testing::RecordingSink sink;
        BatchSeams seams{reg, other, other.files, sink, [](std::chrono::milliseconds) {}};
        inner = run_uninstall_batch({kMachine + "Ok"}, seams);
        EXPECT_TRUE(other.launches.empty());
        return FakeLauncher::exited(0);
    };
    EXPECT_TRUE(run({kMachine + "Ok"}).ok());
    ASSERT_TRUE(inner.has_value());
    ASSERT_FALSE(inner->ok());
    EXPECT_EQ(inner->error(), "Another uninstall batch is already running on this computer");
    // Once a batch has ended the next one runs.
    launcher.on_launch = nullptr;
    EXPECT_TRUE(run({kMachine + "Ok"}).ok());
    EXPECT_EQ(launcher.claims, 2);
}

TEST(UninstallLeftover, RemoveLeftoverEntry) {
    MemoryRegistry reg;
    const std::string parent = kUninstall;
    reg.key(RootKey::CurrentUser, parent + "\\Flat");
    reg.key(RootKey::CurrentUser, parent + "\\Deep\\Child");
    reg.key(RootKey::CurrentUser, parent + "\\Keep");
    // RegDeleteTreeW failing falls back to deleting the key alone.
    reg.key(RootKey::CurrentUser, parent).deny_delete_tree = true;
    EXPECT_TRUE(remove_leftover_entry(reg, kUser + "Flat").ok());
    EXPECT_EQ(reg.find(RootKey::CurrentUser, parent + "\\Flat"), nullptr);
    // ... which cannot delete a key with subkeys.
    auto deep = remove_leftover_entry(reg, kUser + "Deep");
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "Failed to delete registry key (Deep): Access is denied. (os error 5)");
    EXPECT_NE(reg.find(RootKey::CurrentUser, parent + "\\Keep"), nullptr);

    const struct {
        const char* id;
        const char* error;
    } bad[] = {
        {"HKLM", "Invalid program id: HKLM"},
        {"HKXX\\Only", "Invalid program id path: HKXX\\Only"},
        {"hklm\\A\\B", "Unknown registry hive in id: hklm"},
        {"HKCU\\SOFTWARE\\NoSuchParent\\X",
         "Cannot open uninstall parent key (SOFTWARE\\NoSuchParent): The system cannot find the "
         "file specified. (os error 2)"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.id);
        auto r = remove_leftover_entry(reg, c.id);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(reg.open_keys(), 0);
}

// Events that cannot be delivered do not stop the batch.
TEST(UninstallEvents, DeliveryFailuresAreIgnored) {
    testing::RecordingSink sink;
    sink.throw_on_emit = true;
    MemoryRegistry reg;
    reg.key(RootKey::LocalMachine, std::string(kUninstall) + "\\A").values["DisplayName"] =
        MemoryRegistry::sz("A");
    FakeLauncher launcher;
    BatchSeams seams{reg, launcher, launcher.files, sink, [](std::chrono::milliseconds) {}};
    EXPECT_TRUE(run_uninstall_batch({kMachine + "A", kMachine + "B"}, seams).ok());
    EXPECT_EQ(sink.count(), 4u);  // A running, A failed (no command), B not found, finished
}

}  // namespace
}  // namespace tw::uninstall

namespace tw::uninstall {
namespace {

// A batch with a control: the window of a running uninstaller is reported and its going too;
// an uninstaller over its time limit is ended and the batch goes on; the limit starts afresh
// for every program.
TEST_F(UninstallBatch, WindowsAndTheTimeLimit) {
    add(RootKey::LocalMachine, "Slow", "Sloth", "\"C:\\Sloth\\uninstall.exe\"");
    add(RootKey::LocalMachine, "Quick", "Quail", "\"C:\\Quail\\uninstall.exe\"");
    launcher.add_file("C:\\Sloth\\uninstall.exe");
    launcher.add_file("C:\\Quail\\uninstall.exe");
    auto now = std::chrono::steady_clock::time_point{};
    BatchControl control(0.5, [&] { return now; });
    std::vector<bool> asked;
    launcher.on_launch = [&](const platform::LaunchRequest& request) {
        platform::RunWatch& watch = *request.watch;
        if (request.program == "C:\\Quail\\uninstall.exe") {
            now += std::chrono::seconds(29);  // within its own half minute
            asked.push_back(watch.end_requested());
            remove(RootKey::LocalMachine, "Quick");
            return FakeLauncher::exited(0);
        }
        watch.window_shown(true);
        watch.window_shown(false);
        now += std::chrono::seconds(29);
        asked.push_back(watch.end_requested());
        now += std::chrono::seconds(1);
        asked.push_back(watch.end_requested());
        platform::LaunchResult ended;
        ended.kind = platform::LaunchResult::Kind::Ended;
        return ended;
    };
    BatchSeams seams{
        reg, launcher, launcher.files, events.sink, [](std::chrono::milliseconds) {}, &control};
    seams.outcome = record_outcome();
    ASSERT_TRUE(run_uninstall_batch({kMachine + "Slow", kMachine + "Quick"}, seams).ok());
    EXPECT_EQ(asked, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"Sloth|timed_out", "Quail|removed"}));
    EXPECT_EQ(events.lines,
              (std::vector<std::string>{
                  "Sloth|running|\"Starting silent uninstall\xE2\x80\xA6\"|null",
                  "Sloth|waiting|\"Waiting for you in the uninstaller's window\"|null",
                  "Sloth|running|\"Still running; its window has closed\"|null",
                  "Sloth|failed|\"Timed out after 0.5 min\"|null",
                  "Quail|running|\"Starting silent uninstall\xE2\x80\xA6\"|null",
                  "Quail|uninstalled|\"Uninstalled successfully\"|0",
                  "finished",
              }));
    // Between batches the control holds nothing: no batch to stop, no program to skip.
    EXPECT_FALSE(control.stop_after_current());
    EXPECT_FALSE(control.skip(kMachine + "Quick"));
}

// Stop after this one: the running uninstaller ends as it would, the rest are reported as not
// started (by name when their entry is there) and never run.
TEST_F(UninstallBatch, StopAfterTheCurrentOne) {
    add(RootKey::LocalMachine, "A", "Alpaca", "\"C:\\A\\uninstall.exe\"");
    add(RootKey::LocalMachine, "B", "Bison", "\"C:\\B\\uninstall.exe\"");
    launcher.add_file("C:\\A\\uninstall.exe");
    launcher.add_file("C:\\B\\uninstall.exe");
    BatchControl control;
    launcher.on_launch = [&](const platform::LaunchRequest& request) {
        EXPECT_TRUE(control.stop_after_current());
        EXPECT_FALSE(request.watch->end_requested());
        remove(RootKey::LocalMachine, "A");
        return FakeLauncher::exited(0);
    };
    BatchSeams seams{
        reg, launcher, launcher.files, events.sink, [](std::chrono::milliseconds) {}, &control};
    ASSERT_TRUE(
        run_uninstall_batch({kMachine + "A", kMachine + "B", kMachine + "Gone"}, seams).ok());
    EXPECT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(events.lines, (std::vector<std::string>{
                                "Alpaca|running|\"Starting silent uninstall\xE2\x80\xA6\"|null",
                                "Alpaca|uninstalled|\"Uninstalled successfully\"|0",
                                "Bison|not-started|\"Not started (stopped by you)\"|null",
                                "(unknown)|not-started|\"Not started (stopped by you)\"|null",
                                "finished",
                            }));
    // The next batch runs in full.
    events.lines.clear();
    launcher.on_launch = nullptr;
    ASSERT_TRUE(run_uninstall_batch({kMachine + "B"}, seams).ok());
    EXPECT_EQ(events.lines.back(), "finished");
    EXPECT_EQ(launcher.launches.size(), 2u);
}

// Showing the window is asked of the program that runs, and only while it shows one; the answer
// is the batch's, or the end of the program.
TEST(UninstallBatchControl, ShowWindowAnswers) {
    BatchControl control;
    EXPECT_EQ(control.show_window("A", std::chrono::milliseconds(0)).error(),
              "This uninstaller is no longer running");
    control.batch_started();
    control.program_started("A");
    EXPECT_EQ(control.show_window("A", std::chrono::milliseconds(0)).error(),
              "This uninstaller shows no window now");
    control.window_shown(true);
    EXPECT_EQ(control.show_window("B", std::chrono::milliseconds(0)).error(),
              "This uninstaller is no longer running");
    // Nobody answers within the bound: the request is withdrawn.
    EXPECT_EQ(control.show_window("A", std::chrono::milliseconds(0)).error(),
              "The uninstaller's window could not be reached in time");
    EXPECT_FALSE(control.take_front_request());
    control.program_ended();
    control.batch_ended();
}

TEST(UninstallBatchControl, MinutesAsWritten) {
    EXPECT_EQ(minutes_text(5), "5");
    EXPECT_EQ(minutes_text(0.5), "0.5");
    EXPECT_EQ(minutes_text(0.05), "0.05");
    EXPECT_EQ(minutes_text(90), "90");
}

}  // namespace
}  // namespace tw::uninstall
