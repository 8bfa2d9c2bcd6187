// The update check around the update service: statuses, lines, message boxes, the quit flag,
// and the guards against installing during work or twice at once.
#include <gtest/gtest.h>

#include "sillwork/updater.h"
#include "sillwork_doubles.h"

namespace tw::sillwork {
namespace {

using testing::SillworkRig;

struct UpdateRig : SillworkRig {
    UpdateRig() { init(); }
    std::vector<std::string> statuses() {
        std::vector<std::string> out;
        for (const auto& e : host.events()) {
            EXPECT_EQ(e["event"], "updater:status");
            out.push_back(e["payload"].dump());
        }
        return out;
    }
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
        if (interactive) expected.push_back(R"({"status":"checking","detail":null})");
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
        rig.updates.during_install = [&] { quit_during_install = rig.app.quit_flag().value; };
        check_for_updates(rig.app, interactive);
        EXPECT_TRUE(quit_during_install);
        EXPECT_EQ(rig.updates.restarts, 1);
        EXPECT_EQ(rig.log.str(), "[updater] found 0.1.7 -> 0.2.0, downloading\u2026\n");
        if (interactive) {
            EXPECT_EQ(rig.statuses(),
                      std::vector<std::string>{R"({"status":"checking","detail":null})"});
            EXPECT_EQ(rig.boxes_shown(),
                      std::vector<std::string>{"Tidewick \u2014 Update Available|Version 0.2.0 is "
                                               "available (you have 0.1.7).\n\nDownloading and "
                                               "installing\u2026"});
        } else {
            EXPECT_EQ(rig.statuses(),
                      std::vector<std::string>{R"({"status":"available","detail":"0.2.0"})"});
            EXPECT_TRUE(rig.boxes_shown().empty());
        }
    }
}

TEST(UpdateCheck, TheBoxDoesNotHoldUpTheInstallation) {
    UpdateRig rig;
    rig.updates.check_result = std::optional<std::string>("0.2.0");
    check_for_updates(rig.app, true);
    // Installed and restarted while the box still waits for the main thread.
    EXPECT_EQ(rig.updates.restarts, 1);
    EXPECT_TRUE(rig.boxes.boxes.empty());
    EXPECT_EQ(rig.boxes_shown().size(), 1u);
}

TEST(UpdateCheck, Failures) {
    struct Case {
        const char* name;
        std::function<void(testing::FakeUpdates&)> arrange;
        std::string line;
        std::string box;
        bool checking;
    };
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
             u.check_result = std::optional<std::string>("0.2.0");
             u.install_result = Error{"bad signature"};
         },
         "[updater] found 0.1.7 -> 0.2.0, downloading\u2026\n[updater] install failed: bad "
         "signature\n",
         "Tidewick \u2014 Update Failed|Could not install the update.\n\nbad signature", true},
    };
    for (const Case& c : cases) {
        for (bool interactive : {false, true}) {
            UpdateRig rig;
            c.arrange(rig.updates);
            check_for_updates(rig.app, interactive);
            EXPECT_EQ(rig.log.str(), c.line) << c.name;
            const auto statuses = rig.statuses();
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(
                statuses.back(),
                Json({{"status", "error"}, {"detail", c.box.substr(c.box.rfind('\n') + 1)}}).dump())
                << c.name;
            EXPECT_EQ(statuses.front() == R"({"status":"checking","detail":null})",
                      interactive && c.checking)
                << c.name;
            const auto boxes = rig.boxes_shown();
            if (interactive) {
                ASSERT_FALSE(boxes.empty()) << c.name;
                EXPECT_EQ(boxes.back(), c.box) << c.name;
            } else {
                EXPECT_TRUE(boxes.empty()) << c.name;
            }
            EXPECT_FALSE(rig.app.quit_flag().value) << c.name;  // a failed install clears it
            EXPECT_EQ(rig.updates.restarts, 0);
        }
    }
}

TEST(UpdateCheck, WaitsForBusyWorkBeforeInstalling) {
    SillworkRig rig;
    std::atomic<bool> busy{true};
    auto config = SillworkRig::program_config();
    config.busy = [&] { return busy.load(); };
    rig.init(config);
    rig.updates.check_result = std::optional<std::string>("0.2.0");
    std::thread check([&] { check_for_updates(rig.app, false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(rig.updates.installs, 0);
    EXPECT_FALSE(rig.app.quit_flag().value);
    busy = false;
    check.join();
    EXPECT_EQ(rig.updates.installs, 1);
    EXPECT_NE(rig.log.str().find("[updater] waiting for the running work to end"),
              std::string::npos);
}

TEST(UpdateCheck, OverlappingChecksInstallOnce) {
    UpdateRig rig;
    rig.updates.check_result = std::optional<std::string>("0.2.0");
    std::atomic<bool> release{false};
    rig.updates.during_install = [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    std::thread first([&] { check_for_updates(rig.app, false); });
    while (rig.updates.installs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
        rig.updates.during_check = [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        std::thread periodic([&] { check_for_updates(rig.app, false); });
        while (rig.updates.checks == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        check_for_updates(rig.app, true);  // returns at once: it joined
        check_for_updates(rig.app, true);  // a second click joins too, for one answer
        EXPECT_TRUE(rig.boxes_shown().empty()) << c.name;
        release = true;
        periodic.join();
        EXPECT_EQ(rig.updates.checks, 1) << c.name;
        EXPECT_EQ(rig.boxes_shown(), c.boxes) << c.name;
        EXPECT_EQ(rig.statuses(), (std::vector<std::string>{
                                      R"({"status":"checking","detail":null})", c.last_status}))
            << c.name;

        // Once it has answered, the next user check is a check of its own.
        rig.updates.during_check = nullptr;
        check_for_updates(rig.app, true);
        EXPECT_EQ(rig.updates.checks, 2) << c.name;
    }
}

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
