// settings_get, settings_set and app_get_state through the command table.
#include <gtest/gtest.h>

#include "command_call.h"
#include "sillwork/commands.h"
#include "sillwork/settings.h"
#include "sillwork_doubles.h"

namespace tw::sillwork {
namespace {

using testing::call_command;
using testing::SillworkRig;

// Brings the app to the state the commands expect: initialised, with a tray and a main window. The
// base class is built first, so app exists when commands takes it. 0x5 is the window handle under
// which the native double records opacity.
struct CommandRig : SillworkRig {
    SettingsCommands commands{app};
    CommandRig() {
        init();
        create_tray();
        main = host.add_window("main", 0x5);
    }
    std::shared_ptr<testing::FakeWindow> main;

    // Pastes partial into the request as raw JSON text, which lets a test send a value that is no
    // object. It expects exactly one answer and no error; after a failure the caller gets a JSON
    // null.
    Json set(const std::string& partial) {
        auto record = call_command(commands, "settings_set", R"({"partial": )" + partial + "}");
        EXPECT_EQ(record.answers, 1);
        EXPECT_TRUE(record.ok.has_value()) << record.error.value_or("");
        return record.ok.value_or(nullptr);
    }
};

TEST(SettingsCommands, GetAndAppStateAnswerTheSettingsObject) {
    CommandRig rig;
    EXPECT_EQ(call_command(rig.commands, "settings_get", "{}").ok->dump(),
              R"({"opacity":1.0,"alwaysOnTop":false,"startMinimised":false})");
    EXPECT_EQ(call_command(rig.commands, "app_get_state", "{}").ok->dump(),
              R"({"version":"0.1.7","settings":{"opacity":1.0,"alwaysOnTop":false,)"
              R"("startMinimised":false},"platform":"windows"})");
    // A name outside this table is reported as unhandled instead of being answered with an error.
    EXPECT_FALSE(call_command(rig.commands, "list_programs", "{}").handled);
}

TEST(SettingsCommands, SetMergesSavesAppliesAnnouncesAndRefreshesTheMenu) {
    CommandRig rig;
    const Json answer = rig.set(R"({"opacity": 0.94, "theme": "dark"})");
    EXPECT_EQ(answer.dump(),
              R"({"opacity":0.94,"alwaysOnTop":false,"startMinimised":false,"theme":"dark"})");
    EXPECT_EQ(rig.files.files[SillworkRig::kPath], settings_file_text(rig.app.state()->settings));
    // 0.94 * 255 = 239.7, rounded to 240.
    EXPECT_EQ(rig.native.alpha[0x5], 240);  // applied natively
    EXPECT_EQ(rig.host.events().dump(),
              R"([{"event":"settings:changed","payload":)" + answer.dump() + "}]");
    // The menu refresh is posted to the host, so it counts only after the posted work has run.
    rig.host.run_posted();
    EXPECT_EQ(rig.host.tray_facility.icon->menu_updates, 1);

    // 0.94 stays until the next start, which reads it as fully opaque.
    SillworkRig next;
    next.files.files[SillworkRig::kPath] = rig.files.files[SillworkRig::kPath];
    next.init();
    EXPECT_DOUBLE_EQ(next.app.state()->settings.opacity, 1.0);
    EXPECT_EQ(next.app.state()->settings.extra.at("theme"), "dark");
}

TEST(SettingsCommands, ARejectedValueStillReappliesTheStoredSetting) {
    CommandRig rig;
    rig.set(R"({"opacity": 0.5})");
    // Emptied so that the value read below can only come from the rejected call: 0.5 * 255 =
    // 127.5, rounded to 128.
    rig.native.alpha.clear();
    EXPECT_DOUBLE_EQ(rig.set(R"({"opacity": true})")["opacity"].get<double>(), 0.5);
    EXPECT_EQ(rig.native.alpha[0x5], 128);
    rig.set(R"({"alwaysOnTop": "no"})");
    // The text "no" is not taken as a value, yet the stored false is sent to the window again.
    EXPECT_EQ(rig.main->calls.back(), "on-top:0");
    EXPECT_EQ(rig.autostart.changes, 0);
}

TEST(SettingsCommands, StartMinimisedCreatesTheLogonEntryAndLeavesTheWindow) {
    CommandRig rig;
    rig.set(R"({"startMinimised": true})");
    EXPECT_TRUE(rig.autostart.enabled);
    // Posted work runs first, so that a window call made there would show up in the check below as
    // well.
    rig.host.run_posted();
    EXPECT_TRUE(rig.main->calls.empty());
    rig.set(R"({"startMinimised": false})");
    EXPECT_FALSE(rig.autostart.enabled);
}

TEST(SettingsCommands, ANonObjectChangesNothingButStillWritesAnnouncesAndRefreshes) {
    for (const char* partial : {"[1]", "3", "null"}) {
        CommandRig rig;
        // Taken after the rig's set-up, so writes made there do not count.
        const int writes = rig.files.writes;
        EXPECT_EQ(rig.set(partial).dump(),
                  R"({"opacity":1.0,"alwaysOnTop":false,"startMinimised":false})");
        EXPECT_EQ(rig.files.writes, writes + 1) << partial;
        EXPECT_EQ(rig.host.events().size(), 1u) << partial;
        rig.host.run_posted();
        EXPECT_EQ(rig.host.tray_facility.icon->menu_updates, 1) << partial;
    }
}

TEST(SettingsCommands, SetWithoutPartialIsADecodingError) {
    CommandRig rig;
    const auto record = call_command(rig.commands, "settings_set", "{}");
    EXPECT_EQ(record.error, "command settings_set missing required key partial");
    EXPECT_TRUE(rig.host.events().empty());
}

TEST(SettingsCommands, AFailingWriteKeepsTheChangeInMemory) {
    CommandRig rig;
    // The answer is still a success, which set() insists on, and settings_get then reads the new
    // value from memory.
    rig.files.writes_fail = true;
    EXPECT_EQ(rig.set(R"({"windowBounds": {"w": 3}})")["windowBounds"]["w"], 3);
    EXPECT_EQ(call_command(rig.commands, "settings_get", "{}").ok->at("windowBounds").dump(),
              R"({"w":3})");
}

}  // namespace
}  // namespace tw::sillwork
