/*
 * Runs size probes against in-memory files and registry and compares the complete event stream
 * they send. A probe takes its items in order, finds a folder for each, measures it, sends a size
 * event and closes with a finished event. Probes run on the task runner, so a test has to wait for
 * the tasks before it relies on the final events. They share a gate whose generation number tells
 * a run whether it is still the newest; an outdated run goes silent. The command tests add the
 * layer above, which for the page accepts only items matching the last program list.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/dispatcher.h"
#include "fake_launcher.h"
#include "memory_files.h"
#include "memory_registry.h"
#include "recording_sink.h"
#include "command_call.h"
#include "size/probe.h"

namespace tw::size {
namespace {

using testing::MemoryFileSystem;
using Json = nlohmann::ordered_json;

using testing::RecordingSink;

// Json is the ordered variant, in which key order counts in a comparison, so id has to be set
// before estimatedSizeKb.
Json size_event(const std::string& id, std::uint64_t kb) {
    Json payload = Json::object();
    payload["id"] = id;
    payload["estimatedSizeKb"] = kb;
    return Json{{"event", "program-size"}, {"payload", payload}};
}
// The payload is present and null; an event without that key would not be equal.
Json finished_event() {
    return Json{{"event", "program-size-finished"}, {"payload", nullptr}};
}

// Holds the listing of one folder until the test lets it go.
class Blocker {
  public:
    // The hook keeps a pointer to this Blocker, so the Blocker must outlive the held listing.
    // Tests release it and wait for the tasks before it goes out of scope.
    void hold(MemoryFileSystem& fs, std::string folder) {
        fs.on_list = [this, folder = std::move(folder)](std::string_view listed) {
            // Other folders return before the mutex is touched, so a second probe can walk them
            // while the first is held.
            if (listed != folder) return;
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, which lets release() take it. The flag is tested as
            // well, so a release that came earlier is not lost, and once released the folder no
            // longer blocks.
            changed_.wait(lock, [&] { return released_; });
        };
    }
    bool wait_entered() {
        std::unique_lock lock(mutex_);
        // The time limit turns a probe that never starts into a failed test instead of a hang. The
        // flag makes the call return at once if the listing has already begun.
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// An item without an uninstall command, so its location alone decides whether anything is
// measured.
SizeProbeItem at(std::string id, std::string location) {
    return SizeProbeItem{std::move(id), std::move(location), std::nullopt};
}

class SizeProbe : public ::testing::Test {
  protected:
    void start(std::vector<SizeProbeItem> items) {
        start_size_probe(std::move(items), gate, tasks, sink, fs);
    }
    MemoryFileSystem fs;
    RecordingSink sink;
    std::shared_ptr<SizeProbeGate> gate = std::make_shared<SizeProbeGate>();
    // Declared last and so destroyed first, before the gate, sink and file system that the probes
    // use.
    TaskRunner tasks;
};

TEST_F(SizeProbe, ReportsRoundedSizesInOrderThenFinished) {
    // Sizes round up to whole KB: 1 byte gives 1, 1000 + 24 = 1024 gives 1, and 1025 gives 2.
    // Empty folders add up to 0 and are not reported, and neither are the missing folder and
    // D:\Apps, which has only one name below the drive.
    fs.file("D:\\Apps\\One\\a", 1);
    fs.file("D:\\Apps\\Kib\\a", 1000);
    fs.file("D:\\Apps\\Kib\\b\\c", 24);
    fs.file("D:\\Apps\\Over\\a", 1025);
    fs.file("D:\\Apps\\Empty\\a", 0);
    fs.file("D:\\Apps\\Empty\\b", 0);
    fs.file("D:\\Apps\\Big\\a", 5ull << 30);
    start({at("HKLM\\X\\One", "D:\\Apps\\One"), at("kib", "D:\\Apps\\Kib"),
           at("gone-id", "D:\\Apps\\Over"), at("empty", "D:\\Apps\\Empty"),
           at("missing", "D:\\Apps\\Missing"), at("refused", "D:\\Apps"),
           at("big", "D:\\Apps\\Big")});
    tasks.wait_all();
    EXPECT_EQ(sink.events(),
              (Json{size_event("HKLM\\X\\One", 1), size_event("kib", 1), size_event("gone-id", 2),
                    size_event("big", 5ull << 20), finished_event()}));
    EXPECT_EQ(gate->generation.load(), 1u);
    // The largest size must round up to 2^54. Adding 1023 before dividing by 1024 would wrap
    // around and give 0.
    EXPECT_EQ(size_kb(std::numeric_limits<std::uint64_t>::max()), (1ull << 54));
}

TEST_F(SizeProbe, AFolderIsMeasuredOncePerRunForItsFirstItem) {
    fs.file("C:\\Program Files\\App\\app.exe", 4096);
    fs.link("D:\\Junction", "C:\\Program Files\\App");
    fs.file("C:\\Program Files\\Other\\other.exe", 2048);
    // The first three items are one folder under different spellings, so only "first" is reported.
    // The fourth has a refused location and falls back to Other, which the fifth then finds
    // already measured.
    start({at("first", "C:\\Program Files\\App"), at("case", "c:\\PROGRAM FILES\\app\\"),
           at("junction", "D:\\Junction"),
           SizeProbeItem{"by-uninstaller", "C:\\Program Files",
                         "\"C:\\Program Files\\Other\\unins000.exe\" /SILENT"},
           SizeProbeItem{"same-uninstaller", std::nullopt,
                         "C:\\Program Files\\Other\\uninstall.exe"}});
    tasks.wait_all();
    EXPECT_EQ(sink.events(),
              (Json{size_event("first", 4), size_event("by-uninstaller", 2), finished_event()}));

    // A new run measures everything again.
    start({at("case", "c:\\PROGRAM FILES\\app\\")});
    tasks.wait_all();
    // Three events from the first run and two from this one. The size at index 3 shows that the
    // folders already seen are remembered per run only.
    EXPECT_EQ(sink.events().size(), 5u);
    EXPECT_EQ(sink.events()[3], size_event("case", 4));
}

TEST_F(SizeProbe, ANewerProbeSilencesAnOlderOneWithoutWaitingForIt) {
    fs.file("D:\\Apps\\Slow\\a", 10 * 1024);
    fs.file("D:\\Apps\\Fast\\a", 20 * 1024);
    Blocker blocker;
    blocker.hold(fs, "D:\\Apps\\Slow");
    // The old run has a second item that is not blocked. If it carried on after being replaced,
    // fast-in-old would show up among the events.
    start({at("slow", "D:\\Apps\\Slow"), at("fast-in-old", "D:\\Apps\\Fast")});
    ASSERT_TRUE(blocker.wait_entered());

    start({at("fast", "D:\\Apps\\Fast")});
    // The newer probe finishes while the older one is still stuck in its walk.
    ASSERT_TRUE(sink.wait_for(2));
    EXPECT_EQ(gate->generation.load(), 2u);
    blocker.release();
    // Lets the old run come to its end before the events are compared, so a late report from it
    // would be noticed.
    tasks.wait_all();
    EXPECT_EQ(sink.events(), (Json{size_event("fast", 20), finished_event()}));
}

TEST_F(SizeProbe, AnEmptyProbeLeavesARunningOneAlone) {
    fs.file("D:\\Apps\\Slow\\a", 3 * 1024);
    Blocker blocker;
    blocker.hold(fs, "D:\\Apps\\Slow");
    start({at("slow", "D:\\Apps\\Slow")});
    ASSERT_TRUE(blocker.wait_entered());
    // With no items the generation stays as it is. Raising it would silence the running probe, and
    // its caller would never get the finished event.
    start({});
    EXPECT_EQ(gate->generation.load(), 1u);
    blocker.release();
    tasks.wait_all();
    // There is one finished event, the running probe's own; the empty one sends none.
    EXPECT_EQ(sink.events(), (Json{size_event("slow", 3), finished_event()}));
}

TEST_F(SizeProbe, ASupersededProbeStopsBeforeItsNextItem) {
    fs.file("D:\\Apps\\One\\a", 1024);
    fs.file("D:\\Apps\\Two\\a", 1024);
    // Calls the probe directly on the test's thread with its own gate, so the moment of
    // replacement is exact and no waiting is needed. The 5 passed below is the generation this run
    // believes to be current.
    SizeProbeGate manual;
    manual.generation = 5;
    // Raising the generation from inside the first walk: that size and everything after it
    // stay unreported, and so does the end of the run.
    fs.on_list = [&](std::string_view) { manual.generation = 6; };
    run_size_probe({at("one", "D:\\Apps\\One"), at("two", "D:\\Apps\\Two")}, manual, 5, sink, fs);
    EXPECT_EQ(sink.events(), Json::array());
    // One listing means that the second folder was not even opened.
    EXPECT_EQ(fs.listings.load(), 1);
}

// The command as the page calls it.
class SizeProbeCommand : public SizeProbe {
  protected:
    using Reply = testing::CallRecord;
    // Expects the command to be known, then hands back the reply so that each test can judge
    // success or error itself.
    Reply call(const std::string& args_json) {
        Reply reply = testing::call_command(commands, "probe_missing_sizes", args_json);
        EXPECT_TRUE(reply.handled);
        return reply;
    }
    // Lists a per-machine program with these registry values (empty: none), as the page would
    // have it listed before it asks for sizes; answers its id.
    std::string program(const std::string& key, const std::string& location,
                        const std::string& uninstaller = "") {
        const std::string path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key;
        auto& values = registry.key(platform::RootKey::LocalMachine, path).values;
        values["DisplayName"] = testing::MemoryRegistry::sz(key);
        if (!location.empty()) values["InstallLocation"] = testing::MemoryRegistry::sz(location);
        if (!uninstaller.empty()) {
            values["UninstallString"] = testing::MemoryRegistry::sz(uninstaller);
        }
        return "HKLM\\" + path;
    }
    // The table remembers what it listed, and the page's probe is checked against that. A program
    // added to the registry later is unknown until this is called again.
    void list(app::ProgramCommands& table) {
        const Reply listed =
            testing::call_command(table, "list_programs", R"({"showSystem": true})");
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(listed.ok.has_value());
    }
    testing::MemoryRegistry registry;
    testing::FakeLauncher launcher;
    // Members are built in the order they are declared: os needs the three fakes above it, and
    // commands needs os. The sink, tasks and gate come from the base fixture, so tests can watch
    // the command's probe through them.
    platform::Seams os{registry, fs, launcher};
    app::ProgramCommands commands{os, sink, tasks, gate};
};

TEST_F(SizeProbeCommand, AnswersNullBeforeMeasuring) {
    fs.file("D:\\Apps\\Slow\\a", 2048);
    const std::string slow = program("Slow", "D:\\Apps\\Slow");
    list(commands);
    Blocker blocker;
    blocker.hold(fs, "D:\\Apps\\Slow");
    // The id is filled in below because it is only known at run time. The items with null or
    // absent values are valid but lead to no folder, and the unknown key "other" is ignored.
    Json args = Json::parse(R"({"items": [
        {"id": "", "installLocation": "D:\\Apps\\Slow"},
        {"id": "nulls", "installLocation": null, "uninstallString": null},
        {"id": "bare"}], "other": 1})");
    args["items"][0]["id"] = slow;
    // The reply arrives while the listing is still held or has not begun, which shows that the
    // command does not wait for the walk.
    const Reply reply = call(args.dump());
    EXPECT_EQ(reply.answers, 1);
    EXPECT_EQ(reply.ok, Json(nullptr));
    ASSERT_TRUE(blocker.wait_entered());
    EXPECT_EQ(sink.events(), Json::array());
    blocker.release();
    tasks.wait_all();
    EXPECT_EQ(sink.events(), (Json{size_event(slow, 2), finished_event()}));

    EXPECT_EQ(call(R"({"items": []})").ok, Json(nullptr));
    tasks.wait_all();
    // The empty call was answered but started no run: the generation and the number of events are
    // unchanged.
    EXPECT_EQ(gate->generation.load(), 1u);
    EXPECT_EQ(sink.events().size(), 2u);
}

// The page has measured only what the program itself would measure for a program of its last
// list: the listed id with the listed values. Anything else is not measured, and a network path
// is never opened. tidewick-cmd measures the items it is given, but never a network path either.
TEST_F(SizeProbeCommand, ThePageGetsOnlyListedFoldersMeasuredAndNoNetworkPath) {
    fs.file("D:\\Apps\\Listed\\a", 2048);
    fs.file("D:\\Apps\\Unins\\a", 1024);
    fs.file("D:\\Apps\\Other\\a", 4096);
    const std::string listed = program("Listed", "D:\\Apps\\Listed");
    const std::string unins = program("Unins", "", "\"D:\\Apps\\Unins\\uninstall.exe\" /x");
    // One network folder in three spellings: plain, with the extended marker, and with forward
    // slashes. All are really listed, so being unlisted cannot be the reason for refusing them.
    const std::string share = program("Share", "\\\\server\\share\\Vendor\\App");
    const std::string extended = program("Ext", "\\\\?\\UNC\\server\\share\\Vendor\\App");
    const std::string forward = program("Fwd", "//server/share/Vendor/App");
    struct Case {
        std::string id;
        Json location;
        Json uninstaller;
        std::optional<std::uint64_t> page_kb;  // nothing: not measured
        std::optional<std::uint64_t> cmd_kb;
    };
    // An empty cmd_kb does not have to mean a refusal. The rows that repeat D:\Apps\Listed or
    // D:\Apps\Other stay silent for the tool because an earlier row has already had that folder
    // measured, so the order of the rows matters.
    const Case cases[] = {
        {listed, "D:\\Apps\\Listed", nullptr, 2, 2},
        {unins, nullptr, "\"D:\\Apps\\Unins\\uninstall.exe\" /x", 1, 1},
        // An id the list never gave.
        {"HKLM\\SOFTWARE\\Nobody", "D:\\Apps\\Other", nullptr, std::nullopt, 4},
        // A listed id with another folder than the list gave, or with one value left out.
        {listed + " ", "D:\\Apps\\Listed", nullptr, std::nullopt, std::nullopt},
        {listed, "D:\\Apps\\Other", nullptr, std::nullopt, std::nullopt},
        {unins, "D:\\Apps\\Other", "\"D:\\Apps\\Unins\\uninstall.exe\" /x", std::nullopt,
         std::nullopt},
        {unins, nullptr, nullptr, std::nullopt, std::nullopt},
        // Network paths, listed or not.
        {share, "\\\\server\\share\\Vendor\\App", nullptr, std::nullopt, std::nullopt},
        {extended, "\\\\?\\UNC\\server\\share\\Vendor\\App", nullptr, std::nullopt, std::nullopt},
        {forward, "//server/share/Vendor/App", nullptr, std::nullopt, std::nullopt},
        {"x", nullptr, "\\\\server\\share\\Vendor\\uninstall.exe", std::nullopt, std::nullopt},
    };
    Json items = Json::array();
    for (const Case& c : cases) {
        items.push_back(
            {{"id", c.id}, {"installLocation", c.location}, {"uninstallString", c.uninstaller}});
    }
    const std::string args = Json{{"items", items}}.dump();
    // A sink of its own keeps the tool's events apart from the page's, although both use the same
    // tasks and gate.
    testing::RecordingSink tool_sink;
    app::ProgramCommands tool{os, tool_sink, tasks, gate, app::ProbeFolders::AsGiven};
    // Only the page's table is listed. The tool measures without a list because it was built with
    // AsGiven.
    list(commands);
    for (const bool page : {true, false}) {
        SCOPED_TRACE(page ? "the page" : "tidewick-cmd");
        ASSERT_EQ(testing::call_command(page ? commands : tool, "probe_missing_sizes", args).ok,
                  Json(nullptr));
        // The first run must end before the second starts. They share a gate, so a newer probe
        // would silence the older one.
        tasks.wait_all();
        // (A folder is measured once per probe, for its first item.)
        Json expected = Json::array();
        for (const Case& c : cases) {
            // Tests whether a size is expected at all and picks the column for the caller. The
            // expected events follow the order of the rows.
            if (const auto kb = page ? c.page_kb : c.cmd_kb) {
                expected.push_back(size_event(c.id, *kb));
            }
        }
        expected.push_back(finished_event());
        EXPECT_EQ((page ? sink : tool_sink).events(), expected);
    }
    // Looks at the paths the file system was asked about in both runs, so a network path that was
    // touched but not reported would still fail here.
    for (const std::string& asked : fs.asked()) {
        EXPECT_TRUE(asked.starts_with("D:\\") || asked.starts_with("\\\\?\\D:\\")) << asked;
    }
}

TEST_F(SizeProbeCommand, ArgumentErrors) {
    // Errors inside items carry this prefix. A missing items key is reported before that and has
    // its own wording.
    const std::string prefix = "invalid args `items` for command `probe_missing_sizes`: ";
    struct Case {
        const char* args;
        std::string error;
    } cases[] = {
        {"{}", "command probe_missing_sizes missing required key items"},
        {R"({"items": null})", prefix + "invalid type: null, expected a sequence"},
        {R"({"items": {"id": "x"}})", prefix + "invalid type: map, expected a sequence"},
        {R"({"items": ["x"]})",
         prefix + "invalid type: string \"x\", expected struct SizeProbeItem"},
        {R"({"items": [{"id": "ok"}, {"installLocation": "C:\\A"}]})",
         prefix + "missing field `id`"},
        {R"({"items": [{"id": null}]})", prefix + "invalid type: null, expected a string"},
        {R"({"items": [{"id": "x", "installLocation": 5}]})",
         prefix + "invalid type: integer `5`, expected a string"},
        {R"({"items": [{"id": "x", "uninstallString": false}]})",
         prefix + "invalid type: boolean `false`, expected a string"},
    };
    // The arguments are checked as a whole: one good item before a bad one does not get measured.
    // Null is an error for id, though the two optional values accept it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Reply reply = call(c.args);
        EXPECT_EQ(reply.answers, 1);
        EXPECT_EQ(reply.error, c.error);
    }
    // If a rejected call had started a probe after all, waiting gives it time to show up.
    // Generation 0 means that no run ever began.
    tasks.wait_all();
    EXPECT_EQ(gate->generation.load(), 0u);
    EXPECT_EQ(sink.events(), Json::array());
}

}  // namespace
}  // namespace tw::size
