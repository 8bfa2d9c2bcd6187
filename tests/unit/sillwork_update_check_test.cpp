// The update check around the update service: statuses, lines, message boxes, the quit flag,
// and the guards against installing during work or twice at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/http.h"
#include "sillwork/install_gate.h"
#include "sillwork/updater.h"
#include "sillwork_doubles.h"

namespace tw::sillwork {
namespace {

using testing::SillworkRig;

// A rig that is initialised from the start and flattens what the doubles recorded into strings, so
// that a test can compare a whole run with one vector. A test that needs the state before init()
// uses SillworkRig itself.
struct UpdateRig : SillworkRig {
    UpdateRig() { init(); }
    using SillworkRig::init;
    // The payloads are compared as dumped text, so the order of the keys counts as well as their
    // values. An event under another name fails the test here, yet its payload is still returned.
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& e : host.events()) {
            EXPECT_EQ(e["event"], "updater:status");
            out.push_back(e["payload"].dump());
        }
        return out;
    }
    // Runs the work posted to the main thread first, because a box only reaches the recorded list
    // then. The list is not cleared here. A test that wants to see the state before the main
    // thread gets its turn must read `boxes.boxes` directly.
    std::vector<std::string> boxes_shown() {
        host.run_posted();
        std::vector<std::string> out;
        for (const auto& b : boxes.boxes) out.push_back(b.title + "|" + b.text);
        return out;
    }
};

TEST(UpdateCheck, UpToDate) {
    for (bool interactive : {false, true}) {
        UpdateRig rig;
        check_for_updates(rig.app, interactive);
        std::vector<std::string> expected;
        // Only a check the user asked for announces itself; the silent one reports nothing but its
        // result.
        if (interactive) expected.push_back(R"({"status":"checking","detail":null})");
        // With nothing newer to offer, the detail carries the running version, 0.1.7.
        expected.push_back(R"({"status":"uptodate","detail":"0.1.7"})");
        EXPECT_EQ(rig.statuses(), expected);
        EXPECT_EQ(rig.boxes_shown(),
                  interactive ? std::vector<std::string>{"Tidewick \u2014 Up to Date|You're "
                                                         "running the latest version (0.1.7)."}
                              : std::vector<std::string>{});
        EXPECT_EQ(rig.log.str(), "");
    }
}

TEST(UpdateCheck, NewerReleaseInstallsAndRestarts) {
    for (bool interactive : {false, true}) {
        UpdateRig rig;
        rig.updates.check_result = std::optional<std::string>("0.2.0");
        bool quit_during_install = false;
        // The hook runs inside the fake's installation, so it samples the flag at that moment.
        // Reading the flag after the check could not show that it was set before the installer had
        // its turn.
        rig.updates.during_install = [&] { quit_during_install = rig.app.quit_flag().value; };
        check_for_updates(rig.app, interactive);
        EXPECT_TRUE(quit_during_install);
        EXPECT_EQ(rig.updates.restarts, 1);
        EXPECT_EQ(rig.log.str(),
                  "[updater] found 0.1.7 -> 0.2.0, downloading\u2026\n[updater] the installer has "
                  "taken over; quitting so that it can replace the program\n");
        if (interactive) {
            // The user learns of the new version from the box, so an interactive run sends no
            // "available" status; the silent run below sends that status and shows no box.
            EXPECT_EQ(rig.statuses(),
                      (std::vector<std::string>{R"({"status":"checking","detail":null})",
                                                R"({"status":"installing","detail":"0.2.0"})"}));
            EXPECT_EQ(rig.boxes_shown(),
                      std::vector<std::string>{"Tidewick \u2014 Update Available|Version 0.2.0 is "
                                               "available (you have 0.1.7).\n\nDownloading and "
                                               "installing\u2026"});
        } else {
            EXPECT_EQ(rig.statuses(),
                      (std::vector<std::string>{R"({"status":"available","detail":"0.2.0"})",
                                                R"({"status":"installing","detail":"0.2.0"})"}));
            EXPECT_TRUE(rig.boxes_shown().empty());
        }
    }
}

TEST(UpdateCheck, TheBoxDoesNotHoldUpTheInstallation) {
    UpdateRig rig;
    rig.updates.check_result = std::optional<std::string>("0.2.0");
    // The check runs on the test's own thread, and nothing runs the posted work meanwhile. If the
    // check waited for the box to be closed, this call would never return.
    check_for_updates(rig.app, true);
    // Installed and restarted while the box still waits for the main thread.
    EXPECT_EQ(rig.updates.restarts, 1);
    // Read directly, since boxes_shown() would run the posted work and make the box appear.
    EXPECT_TRUE(rig.boxes.boxes.empty());
    EXPECT_EQ(rig.boxes_shown().size(), 1u);
}

TEST(UpdateCheck, Failures) {
    // One way to fail, with its whole log, its last box as "title|text", and whether an
    // interactive run gets as far as the "checking" status. The expected status detail is not
    // listed, as it is derived from the box.
    struct Case {
        const char* name;
        std::function<void(testing::FakeUpdates&)> arrange;
        std::string line;
        std::string box;
        bool checking;
    };
    // The first case has `checking` false because an unavailable updater is reported before any
    // check is announced.
    const std::vector<Case> cases = {
        {"unavailable", [](auto& u) { u.unavailable = "no endpoint configured"; },
         "[updater] unavailable: no endpoint configured\n",
         "Tidewick \u2014 Check for Updates|Could not check for updates.\n\nno endpoint "
         "configured",
         false},
        {"check", [](auto& u) { u.check_result = Error{"could not connect"}; },
         "[updater] check failed: could not connect\n",
         "Tidewick \u2014 Check for Updates|Could not check for updates.\n\ncould not connect",
         true},
        {"install",
         [](auto& u) {
             // A release must be found first, or the run would end before it reaches the
             // installation.
             u.check_result = std::optional<std::string>("0.2.0");
             u.install_result = Error{"bad signature"};
         },
         "[updater] found 0.1.7 -> 0.2.0, downloading\u2026\n[updater] install failed: bad "
         "signature\n",
         "Tidewick \u2014 Update Failed|Could not install the update.\n\nbad signature", true},
        // No connection at all: the user reads plain words, the log keeps the detail.
        {"unreachable check",
         [](auto& u) {
             // The prefix marks an error as a failed connection. The log line below still shows it
             // with the WinHTTP detail, while the box has neither.
             u.check_result = Error{std::string(platform::kUnreachablePrefix) +
                                    "sending the request failed (WinHTTP error 12007)"};
         },
         "[updater] check failed: the server could not be reached: sending the request failed "
         "(WinHTTP error 12007)\n",
         "Tidewick \u2014 Check for Updates|Could not check for updates.\n\nCould not reach the "
         "update server. Check your connection.",
         true},
        {"unreachable download",
         [](auto& u) {
             u.check_result = std::optional<std::string>("0.2.0");
             u.install_result = Error{std::string(platform::kUnreachablePrefix) +
                                      "receiving the answer failed (WinHTTP error 12002)"};
         },
         "[updater] found 0.1.7 -> 0.2.0, downloading\u2026\n[updater] install failed: the "
         "server could not be reached: receiving the answer failed (WinHTTP error 12002)\n",
         "Tidewick \u2014 Update Failed|Could not install the update.\n\nCould not reach the "
         "update server. Check your connection.",
         true},
        // The words are only chosen for the marker at the start, not for the text anywhere.
        {"other error naming it",
         [](auto& u) {
             // Here the marker's words come after "manifest invalid: ", so the message must reach
             // the box unchanged.
             u.check_result =
                 Error{"manifest invalid: the server could not be reached: is not a version"};
         },
         "[updater] check failed: manifest invalid: the server could not be reached: is not a "
         "version\n",
         "Tidewick \u2014 Check for Updates|Could not check for updates.\n\nmanifest invalid: "
         "the server could not be reached: is not a version",
         true},
    };
    for (const Case& c : cases) {
        for (bool interactive : {false, true}) {
            UpdateRig rig;
            c.arrange(rig.updates);
            check_for_updates(rig.app, interactive);
            // The log does not depend on who asked: the same lines are expected of the silent and
            // the interactive run.
            EXPECT_EQ(rig.log.str(), c.line) << c.name;
            const auto statuses = rig.statuses();
            // Stops here on an empty list, since back() and front() below need at least one
            // element.
            ASSERT_FALSE(statuses.empty());
            // The detail is the text after the box's last line break. For "Could not install the
            // update.\n\nbad signature" that is "bad signature", so page and box must give the
            // same reason. A reason with a line break in it would not fit this derivation.
            EXPECT_EQ(
                statuses.back(),
                Json({{"status", "error"}, {"detail", c.box.substr(c.box.rfind('\n') + 1)}}).dump())
                << c.name;
            // Compares two booleans, so it fails both when "checking" is missing and when it is
            // sent wrongly, as in a silent run.
            EXPECT_EQ(statuses.front() == R"({"status":"checking","detail":null})",
                      interactive && c.checking)
                << c.name;
            const auto boxes = rig.boxes_shown();
            if (interactive) {
                ASSERT_FALSE(boxes.empty()) << c.name;
                // Only the last box is compared, because the installation cases show the "Update
                // Available" box before the failure.
                EXPECT_EQ(boxes.back(), c.box) << c.name;
            } else {
                EXPECT_TRUE(boxes.empty()) << c.name;
            }
            EXPECT_FALSE(rig.app.quit_flag().value) << c.name;  // a failed install clears it
            EXPECT_EQ(rig.updates.restarts, 0);
        }
    }
}

// Waits (bounded) until `ready` holds; fails naming what it waited for.
template <typename Ready>
void await(const char* what, Ready ready) {
    // The steady clock keeps the limit of 20 seconds independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        // A fatal assertion leaves only this function, which must therefore return void. The
        // calling test goes on after a timeout and still reaches the join of its thread.
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "timed out waiting for " << what;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Each comparison adds 0 or 1. The awaiting tests call this repeatedly while the check is still
// running on another thread.
int count_status(UpdateRig& rig, const std::string& status) {
    int n = 0;
    for (const auto& e : rig.host.events()) n += e["payload"]["status"] == status;
    return n;
}

// A running batch holds the installation back: the download starts only once it has ended,
// and the wait is reported at once and again at each interval, on the log and to the page.
TEST(UpdateCheck, TheDownloadWaitsForRunningWork) {
    UpdateRig rig;
    auto config = SillworkRig::program_config();
    // A short interval brings the second report almost at once, so the test need not sit through
    // the usual one.
    config.wait_report_interval = std::chrono::milliseconds(1);
    rig.init(config);
    rig.updates.check_result = std::optional<std::string>("0.2.0");
    // begin_work() returns an error when it refuses, so an empty result means the work was
    // admitted. The test itself plays the running batch until end_work().
    ASSERT_FALSE(rig.app.install_gate().begin_work().has_value());
    // The check needs its own thread, as it blocks until the test ends the work.
    std::thread check([&] { check_for_updates(rig.app, false); });
    await("two reports of the wait", [&] { return count_status(rig, "waiting") >= 2; });
    // While it waits, the update has claimed nothing: no download has begun, the quit flag is
    // clear and the gate does not count as installing.
    EXPECT_EQ(rig.updates.installs, 0);
    EXPECT_FALSE(rig.app.quit_flag().value);
    EXPECT_FALSE(rig.app.install_gate().installing());
    // Ends the only running work, which lets the waiting installation in. The join then makes the
    // counts and the log below final.
    rig.app.install_gate().end_work();
    check.join();
    EXPECT_EQ(rig.updates.installs, 1);
    EXPECT_EQ(rig.updates.restarts, 1);
    const std::string log = rig.log.str();
    const std::string waiting =
        "[updater] waiting for the running uninstall to end before installing\n";
    // Position 0 means that the log begins with these two lines. The whole log cannot be compared,
    // since the number of waiting lines depends on timing.
    EXPECT_EQ(log.find("[updater] found 0.1.7 -> 0.2.0, downloading\u2026\n" + waiting), 0u) << log;
    // Two waiting lines in a row show that the report is repeated.
    EXPECT_NE(log.find(waiting + waiting), std::string::npos) << log;
    EXPECT_NE(log.find("[updater] the installer has taken over; quitting so that it can "
                       "replace the program\n"),
              std::string::npos)
        << log;
    const auto statuses = rig.statuses();
    EXPECT_EQ(statuses.front(), R"({"status":"available","detail":"0.2.0"})");
    EXPECT_EQ(statuses[1], R"({"status":"waiting","detail":"0.2.0"})");
    EXPECT_EQ(statuses.back(), R"({"status":"installing","detail":"0.2.0"})");
}

// From the download until the program quits, a batch is refused with the text the page shows;
// after a failed installation batches run again.
TEST(UpdateCheck, BatchesAreRefusedWhileAnUpdateInstalls) {
    for (const bool fails : {false, true}) {
        UpdateRig rig;
        rig.updates.check_result = std::optional<std::string>("0.2.0");
        if (fails) rig.updates.install_result = Error{"the installer could not start"};
        std::optional<Error> during;
        // Tries to start a batch in the middle of the installation and keeps the answer for the
        // checks below.
        rig.updates.during_install = [&] { during = rig.app.install_gate().begin_work(); };
        check_for_updates(rig.app, false);
        ASSERT_TRUE(during.has_value()) << fails;
        // The text is written out here rather than taken from the constant, so a change to the
        // words the page shows fails this test.
        EXPECT_EQ(during->message, "An update is being installed; try again in a moment");
        const std::optional<Error> after = rig.app.install_gate().begin_work();
        // After a success the gate stays shut, as the program is about to quit, so a batch is
        // refused. With `fails` true the batch is admitted and `after` is empty.
        EXPECT_EQ(after.has_value(), !fails) << fails;
        EXPECT_EQ(rig.updates.restarts, fails ? 0 : 1);
    }
}

// A program that ends while an update waits for its work ends the wait: nothing installs.
TEST(UpdateCheck, EndingTheProgramEndsTheWait) {
    UpdateRig rig;
    rig.updates.check_result = std::optional<std::string>("0.2.0");
    // This work is never ended, so only close() can end the wait.
    ASSERT_FALSE(rig.app.install_gate().begin_work().has_value());
    std::thread check([&] { check_for_updates(rig.app, false); });
    await("the wait", [&] { return count_status(rig, "waiting") >= 1; });
    rig.app.install_gate().close();  // as the App's end does
    check.join();
    EXPECT_EQ(rig.updates.installs, 0);
    EXPECT_NE(rig.log.str().find("[updater] the program is ending; the update is left for its "
                                 "next start\n"),
              std::string::npos);
}

// A batch and an installation that start at the same instant: exactly one gets in, every time.
TEST(InstallGate, ABatchAndAnInstallationNeverBothStart) {
    int batches_won = 0, installs_won = 0;
    // Each round races once on a fresh gate. One race would rarely hit a bad interleaving, hence
    // the many rounds.
    for (int round = 0; round < 300; ++round) {
        InstallGate gate;
        std::atomic<int> arrived{0};
        bool batch = false, install = false;
        // Holds each thread until both have arrived, so that the two calls on the gate fall as
        // close together as possible.
        const auto meet = [&] {
            ++arrived;
            while (arrived < 2) std::this_thread::yield();
        };
        std::thread a([&] {
            meet();
            batch = !gate.begin_work().has_value();
        });
        std::thread b([&] {
            meet();
            install = gate.try_begin_install();
        });
        a.join();
        b.join();
        // Fails when both got in and also when neither did. The plain booleans may be read here
        // because both threads have been joined.
        ASSERT_NE(batch, install) << "round " << round;
        batches_won += batch;
        installs_won += install;
        EXPECT_EQ(gate.installing(), install);
        // Neither side gives its place back, so the gate must still show the winner: one running
        // work, or none if the installation won.
        EXPECT_EQ(gate.running_work(), batch ? 1 : 0);
    }
    // Only the sum is fixed; which side wins a round is left to the scheduler.
    EXPECT_EQ(batches_won + installs_won, 300);
}

// The gate's plain rules: work counts up and down, an installation waits for all of it, a
// failed installation reopens the gate, and a closed gate admits no installation.
TEST(InstallGate, Rules) {
    InstallGate gate;
    ASSERT_FALSE(gate.begin_work().has_value());
    ASSERT_FALSE(gate.begin_work().has_value());
    EXPECT_FALSE(gate.try_begin_install());
    gate.end_work();
    // One of the two works is still running, so the installation is refused; a wait of 0 ms makes
    // this a single try.
    EXPECT_FALSE(gate.begin_install_within(std::chrono::milliseconds(0)));
    gate.end_work();
    EXPECT_TRUE(gate.begin_install_within(std::chrono::milliseconds(0)));
    EXPECT_FALSE(gate.try_begin_install());  // one installation at a time
    const std::optional<Error> refused = gate.begin_work();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->message, kUpdateInstallingRefusal);
    gate.end_install();
    ASSERT_FALSE(gate.begin_work().has_value());
    gate.end_work();
    // Closed with no work running and no installation under way, so the two refusals below can
    // only come from close().
    gate.close();
    EXPECT_FALSE(gate.try_begin_install());
    EXPECT_FALSE(gate.begin_install_within(std::chrono::milliseconds(0)));
}

TEST(UpdateCheck, OverlappingChecksInstallOnce) {
    UpdateRig rig;
    rig.updates.check_result = std::optional<std::string>("0.2.0");
    std::atomic<bool> release{false};
    // Keeps the first installation under way until the test releases it, so the second check is
    // certain to overlap it.
    rig.updates.during_install = [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    std::thread first([&] { check_for_updates(rig.app, false); });
    while (rig.updates.installs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Must return while the first installation is still held: `release` is only set further down,
    // so a check that waited here would hang the test.
    check_for_updates(rig.app, true);  // overlaps the first installation
    // The user is told at once what the running check found and is installing.
    EXPECT_EQ(rig.boxes_shown(),
              std::vector<std::string>{"Tidewick \u2014 Update Available|Version 0.2.0 is "
                                       "available (you have 0.1.7).\n\nDownloading and "
                                       "installing\u2026"});
    release = true;
    first.join();
    EXPECT_EQ(rig.updates.installs, 1);
    EXPECT_EQ(rig.updates.restarts, 1);
}

// A user's check while the periodic one is asking the service joins it, and gets its answer.
TEST(UpdateCheck, AJoinedUserCheckGetsTheRunningChecksOutcome) {
    struct Case {
        const char* name;
        Result<std::optional<std::string>> result;
        std::vector<std::string> boxes;
        std::string last_status;
    };
    const std::vector<Case> cases = {
        {"failure",
         Error{"could not connect"},
         {"Tidewick \u2014 Check for Updates|Could not check for updates.\n\ncould not connect"},
         R"({"status":"error","detail":"could not connect"})"},
        {"up to date",
         std::optional<std::string>(),
         {"Tidewick \u2014 Up to Date|You're running the latest version (0.1.7)."},
         R"({"status":"uptodate","detail":"0.1.7"})"},
    };
    for (const Case& c : cases) {
        UpdateRig rig;
        rig.updates.check_result = c.result;
        std::atomic<bool> release{false};
        // Holds the periodic check inside the service, which gives the user's checks below
        // something to join.
        rig.updates.during_check = [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        std::thread periodic([&] { check_for_updates(rig.app, false); });
        while (rig.updates.checks == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        check_for_updates(rig.app, true);  // returns at once: it joined
        check_for_updates(rig.app, true);  // a second click joins too, for one answer
        // There is no answer to show yet, and joining alone puts up no box.
        EXPECT_TRUE(rig.boxes_shown().empty()) << c.name;
        release = true;
        periodic.join();
        EXPECT_EQ(rig.updates.checks, 1) << c.name;
        // Two clicks joined, but each case expects a single box.
        EXPECT_EQ(rig.boxes_shown(), c.boxes) << c.name;
        // A silent check sends no "checking" status, so this one comes from the user's joining,
        // and only once for the two clicks.
        EXPECT_EQ(rig.statuses(), (std::vector<std::string>{
                                      R"({"status":"checking","detail":null})", c.last_status}))
            << c.name;

        // Once it has answered, the next user check is a check of its own.
        rig.updates.during_check = nullptr;
        check_for_updates(rig.app, true);
        // The count rises from 1 to 2, so the finished check no longer takes in later ones.
        EXPECT_EQ(rig.updates.checks, 2) << c.name;
    }
}

// Uses the base rig without init(), so the title carries "Product" where the initialised tests
// expect "Tidewick".
TEST(UpdateCheck, WithoutStateTheProductNameTitlesTheBoxes) {
    SillworkRig rig;  // not initialised
    rig.updates.unavailable = "x";
    check_for_updates(rig.app, true);
    rig.host.run_posted();
    ASSERT_EQ(rig.boxes.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes.boxes[0].title, "Product \u2014 Check for Updates");
}

}  // namespace
}  // namespace tw::sillwork
