// The tray menu, its items and clicks, and the main window's show, hide, close and quit.
#include <gtest/gtest.h>

#include "sillwork/tray.h"
#include "sillwork/window.h"
#include "sillwork_doubles.h"

namespace tw::sillwork {
namespace {

using platform::MenuItem;
using testing::SillworkRig;

// Flattens a menu into one string, so a single comparison covers order, ids, texts and states. An
// item gives id=text and a closing bar, for example "version=Version 0.1.7(off)|" for one that is
// disabled.
std::string describe(const platform::Menu& menu) {
    std::string out;
    for (const MenuItem& i : menu) {
        if (i.kind == MenuItem::Kind::Separator) {
            out += "---|";
            // A separator has no id, text or state worth comparing, so the rest of the loop is
            // skipped.
            continue;
        }
        out += i.id + "=" + i.text;
        // The mark is printed for check items only, so the string also tells a check item from a
        // plain one.
        if (i.kind == MenuItem::Kind::Check) out += i.checked ? "[x]" : "[ ]";
        if (!i.enabled) out += "(off)";
        out += "|";
    }
    return out;
}

TEST(TrayMenu, ThisProgramsMenu) {
    SillworkRig rig;
    rig.init();
    // This program's configuration offers no Always on Top item and adds one extra item, whose id
    // carries the "extra:" prefix that the click handler looks for.
    EXPECT_EQ(describe(build_tray_menu(rig.app).value()),
              "show=Show Tidewick|hide=Hide Tidewick|---|start-minimised=Start Minimised with "
              "Windows[ ]|---|"
              "extra:refresh=Refresh|---|check-updates=Check for Updates|"
              "version=Version 0.1.7(off)|quit=Quit|");
}

TEST(TrayMenu, LibraryDefaultsAndCheckMarksFollowTheSettings) {
    SillworkRig rig;
    // Both settings are on, so both check items must come out as [x].
    rig.files.files[SillworkRig::kPath] = R"({"alwaysOnTop": true, "startMinimised": true})";
    SillworkConfig config;  // library defaults: Hide and Always on Top offered, no extra items
    // The name has to match the file placed at kPath above, or start-up would not read the
    // settings that set the marks.
    config.settings_file_name = "tidewick-settings.json";
    rig.init(config);
    EXPECT_EQ(describe(build_tray_menu(rig.app).value()),
              "show=Show App|hide=Hide App|---|always-on-top=Always on Top[x]|"
              "start-minimised=Start Minimised with Windows[x]|---|check-updates=Check for Updates|"
              "version=Version 0.1.7(off)|quit=Quit|");
}

TEST(CreateTray, IconWithTooltipMenuAndHandlers) {
    SillworkRig rig;
    rig.init();
    rig.create_tray();
    EXPECT_EQ(rig.host.tray_facility.spec.id, "main-tray");
    EXPECT_EQ(rig.host.tray_facility.spec.tooltip, "Tidewick");
    // The icon gets the same menu that build_tray_menu gives, so the menu tests above hold for the
    // real icon too.
    EXPECT_EQ(rig.host.tray_facility.spec.menu, build_tray_menu(rig.app).value());

    // The handlers reach the library: a left click on release shows the main window.
    auto main = rig.host.add_window("main");
    // The window was added after the icon was made, so the handler has to look it up when the
    // click arrives.
    rig.host.tray_facility.spec.on_event(
        {platform::TrayEvent::Kind::Click, platform::MouseButton::Left, platform::ButtonState::Up});
    // Showing is posted to the main thread, and nothing is visible until the posted work has run.
    rig.host.run_posted();
    EXPECT_TRUE(main->visible);
    rig.host.tray_facility.spec.on_menu("extra:refresh");
    // The page receives the item's own id, without the "extra:" prefix.
    EXPECT_EQ(rig.host.events().back()["payload"], "refresh");
}

TEST(CreateTray, Failures) {
    {
        SillworkRig rig;
        rig.init();
        // The icon's picture is the default window icon. Without one, create_tray must return an
        // error that names it.
        rig.host.icon.reset();
        const auto failed = create_tray(rig.app, "tip");
        ASSERT_TRUE(failed.has_value());
        EXPECT_NE(failed->message.find("default window icon"), std::string::npos);
    }
    {
        SillworkRig rig;
        rig.init();
        rig.host.tray_facility.fail_with = "Shell_NotifyIconW failed";
        // The platform's message is handed on unchanged.
        EXPECT_EQ(create_tray(rig.app, "tip")->message, "Shell_NotifyIconW failed");
    }
    {
        SillworkRig rig;  // not initialised
        // Without init there is no state to build the menu from, so the call returns an error.
        EXPECT_TRUE(create_tray(rig.app, std::nullopt).has_value());
    }
}

TEST(TrayIconEvents, OnlyLeftReleaseAndLeftDoubleClickShow) {
    using K = platform::TrayEvent::Kind;
    using B = platform::MouseButton;
    using S = platform::ButtonState;
    // Only the first two cases show the window. The enter, move and leave events also carry the
    // left button and its release, so a handler that looked at those alone and not at the kind
    // would fail.
    const std::vector<std::pair<platform::TrayEvent, bool>> cases = {
        {{K::Click, B::Left, S::Up}, true},         {{K::DoubleClick, B::Left, S::Up}, true},
        {{K::Click, B::Left, S::Down}, false},      {{K::Click, B::Right, S::Up}, false},
        {{K::DoubleClick, B::Right, S::Up}, false}, {{K::Enter, B::Left, S::Up}, false},
        {{K::Move, B::Left, S::Up}, false},         {{K::Leave, B::Left, S::Up}, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // A fresh rig for each case, so a window shown by one event cannot make the next case
        // pass.
        SillworkRig rig;
        rig.init();
        auto main = rig.host.add_window("main");
        handle_tray_icon_event(rig.app, cases[i].first);
        rig.host.run_posted();
        EXPECT_EQ(main->visible, cases[i].second) << "case " << i;
    }
}

TEST(ShowMainWindow, RestoresRaisesFocusesAndReappliesOpacityOnTheMainThread) {
    SillworkRig rig;
    rig.files.files[SillworkRig::kPath] = R"({"opacity": 0.5})";
    rig.init();
    auto main = rig.host.add_window("main", 0x77);
    main->minimised = true;
    show_main_window(rig.app);
    EXPECT_TRUE(main->calls.empty());  // nothing yet: it waits for the main thread
    rig.host.run_posted();
    // The window is put on top just before it gets the focus and taken down again after it, which
    // brings it to the front without leaving it pinned.
    EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimise", "show", "on-top:1", "focus",
                                                     "on-top:0", "on-top:0"}));
    // The stored opacity of 0.5 gives 127.5, rounded to 128. It goes through the native alpha
    // alone: the window's own calls above hold no script.
    EXPECT_EQ(rig.native.calls, (std::vector<std::string>{"raise", "alpha:128"}));
    EXPECT_TRUE(rig.app.main_focused);
    EXPECT_TRUE(rig.app.main_shown_once);
}

TEST(ShowMainWindow, KeepsAlwaysOnTopWhenSetAndRunsHereWhenPostingFails) {
    SillworkRig rig;
    rig.files.files[SillworkRig::kPath] = R"({"alwaysOnTop": true})";
    rig.init();
    auto main = rig.host.add_window("main");
    // With posting off, the work has to run inside show_main_window itself, so the checks follow
    // without run_posted.
    rig.host.posting_works = false;
    show_main_window(rig.app);
    // With alwaysOnTop set the on-top steps are left out, because the closing "on-top:0" would
    // unpin a window the user wants pinned.
    EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimise", "show", "focus"}));
    // The file has no opacity, so the default of 1.0 applies, which is alpha 255.
    EXPECT_EQ(rig.native.calls.back(), "alpha:255");
}

TEST(ShowMainWindow, WithoutAWindowGivesUpAfterAboutFiftyMilliseconds) {
    SillworkRig rig;
    rig.init();
    // Posting is off so that the wait for a window happens on this thread, where it can be timed.
    rig.host.posting_works = false;
    const auto start = std::chrono::steady_clock::now();
    show_main_window(rig.app);
    // Only the lower bound is checked, since a slow machine may take longer. The steady clock does
    // not jump when the system time is changed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // Nothing was shown, so the flag must not claim that it was.
    EXPECT_FALSE(rig.app.main_shown_once);
}

TEST(WindowEvents, CloseHidesTheMainWindowUnlessQuitting) {
    SillworkRig rig;
    rig.init();
    auto main = rig.host.add_window("main", 0x9);
    auto other = rig.host.add_window("other");
    main->visible = true;
    rig.app.main_focused = true;
    const WindowEvent close{WindowEvent::Kind::CloseRequested};

    // Windows other than the main one close normally.
    EXPECT_EQ(handle_window_event(rig.app, "other", close), CloseVerdict::Allow);
    // The close is refused at once, and the hiding itself is posted.
    EXPECT_EQ(handle_window_event(rig.app, "main", close), CloseVerdict::Refuse);
    rig.host.run_posted();
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(rig.native.calls.back(), "hide");
    // The flag was set by hand above, and hiding has to clear it along with the window.
    EXPECT_FALSE(rig.app.main_focused);

    // An update's installation sets the quit flag, yet a close still hides: only Quit destroys.
    main->visible = true;
    rig.app.quit_flag().value = true;
    EXPECT_EQ(handle_window_event(rig.app, "main", close), CloseVerdict::Refuse);
    rig.host.run_posted();
    EXPECT_FALSE(main->visible);
    rig.app.quit_flag().quitting = true;
    // `value` alone did not let the window close above. It takes `quitting` for the main window to
    // be destroyed.
    EXPECT_EQ(handle_window_event(rig.app, "main", close), CloseVerdict::Allow);
}

// The first time ever that the window goes to the tray, the icon says that the program still
// runs there; the settings file remembers it across starts. A window that was not shown, or one
// hidden while an update installs, does not count.
TEST(WindowEvents, TheFirstHideToTheTrayIsToldOnce) {
    // Only the files are carried into the second rig, as only they outlive a real restart.
    std::map<std::string, std::string> files_after_first_start;
    {
        SillworkRig rig;
        rig.init();
        rig.create_tray();
        auto main = rig.host.add_window("main");
        const WindowEvent close{WindowEvent::Kind::CloseRequested};
        // A reference, so the checks below see each notice as it is added.
        const auto& notices = rig.host.tray_facility.icon->notices;

        hide_main_window(rig.app);  // not shown: nothing went anywhere
        rig.host.run_posted();
        main->visible = true;
        rig.app.quit_flag().value = true;  // an update installs
        hide_main_window(rig.app);
        rig.host.run_posted();
        EXPECT_TRUE(notices.empty());
        // The flag has to be cleared again, or the close below would count as part of the update
        // and bring no notice.
        rig.app.quit_flag().value = false;

        // The hide before this left the window invisible, and a hidden window does not count, so
        // it is shown again by hand.
        main->visible = true;
        handle_window_event(rig.app, "main", close);
        rig.host.run_posted();
        // Asserted, because the lines below read the first entry.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].first, "Tidewick is still running");
        EXPECT_NE(notices[0].second.find("notification area"), std::string::npos);
        // The mark must be on disk straight after the notice. Kept only in memory, it would be
        // lost at the next start.
        EXPECT_NE(rig.files.files[SillworkRig::kPath].find("\"trayNoticeShown\": true"),
                  std::string::npos)
            << rig.files.files[SillworkRig::kPath];

        main->visible = true;
        handle_window_event(rig.app, "main", close);
        rig.host.run_posted();
        EXPECT_EQ(notices.size(), 1u) << "once";
        files_after_first_start = rig.files.files;
    }
    SillworkRig again;
    // The files go in before init(), which is when the settings are read.
    again.files.files = files_after_first_start;
    again.init();
    again.create_tray();
    auto main = again.host.add_window("main");
    main->visible = true;
    hide_main_window(again.app);
    again.host.run_posted();
    EXPECT_TRUE(again.host.tray_facility.icon->notices.empty()) << "not at the next start either";
}

TEST(WindowEvents, ShowMakesADestroyedMainWindowAgain) {
    SillworkRig rig;
    rig.init();
    auto main = rig.host.add_window("main");
    // The window is gone for real here, not just hidden, so showing it takes a new one from the
    // host.
    main->destroyed = true;
    show_main_window(rig.app);
    rig.host.run_posted();
    EXPECT_EQ(rig.host.recreations, 1);
    // The double revives the same object, so `main` can still be used for the checks.
    EXPECT_FALSE(main->destroyed);
    EXPECT_TRUE(main->visible);
    show_main_window(rig.app);  // an open window is not made again
    rig.host.run_posted();
    EXPECT_EQ(rig.host.recreations, 1);

    main->destroyed = true;
    rig.app.quit_flag().quitting = true;  // a show while quitting leaves it destroyed
    show_main_window(rig.app);
    rig.host.run_posted();
    EXPECT_EQ(rig.host.recreations, 1);
}

TEST(WindowEvents, FocusOfTheMainWindowOnly) {
    SillworkRig rig;
    rig.init();
    handle_window_event(rig.app, "main", {WindowEvent::Kind::Focused});
    EXPECT_TRUE(rig.app.main_focused);
    // The other window loses the focus while the flag is set. Without a check of the label, this
    // event would clear it.
    handle_window_event(rig.app, "other", {WindowEvent::Kind::Unfocused});
    EXPECT_TRUE(rig.app.main_focused);
    handle_window_event(rig.app, "main", {WindowEvent::Kind::Unfocused});
    EXPECT_FALSE(rig.app.main_focused);
}

TEST(MenuEvents, StartMinimisedToggle) {
    SillworkRig rig;
    rig.files.files[SillworkRig::kPath] = R"({"startMinimised": true})";
    rig.init();
    // Set to agree with the file, so the toggle starts from a consistent state and has an entry to
    // remove.
    rig.autostart.enabled = true;
    rig.create_tray();
    auto main = rig.host.add_window("main");

    handle_menu_event(rig.app, "start-minimised");  // checked -> unchecked
    rig.host.run_posted();
    EXPECT_FALSE(rig.autostart.enabled);
    // Turning the option off also shows the window.
    EXPECT_TRUE(main->visible);
    // The whole list is compared, so a second broadcast would fail. The payload is the complete
    // record after the change, not only the changed key.
    EXPECT_EQ(rig.host.events().dump(),
              R"([{"event":"settings:changed","payload":{"opacity":1.0,"alwaysOnTop":false,)"
              R"("startMinimised":false}}])");
    EXPECT_FALSE(parse_settings(rig.files.files[SillworkRig::kPath])->start_minimised);
    // The icon's own menu has to be refreshed, since its check mark would otherwise still show the
    // old setting.
    EXPECT_EQ(describe(rig.host.tray_facility.icon->menu).find("Start Minimised with Windows[ ]") !=
                  std::string::npos,
              true);

    // Hidden by hand, so that a show caused by the second toggle would be noticed.
    main->visible = false;
    handle_menu_event(rig.app, "start-minimised");  // unchecked -> checked
    rig.host.run_posted();
    EXPECT_TRUE(rig.autostart.enabled);
    EXPECT_FALSE(main->visible);  // left as it is
    EXPECT_NE(describe(rig.host.tray_facility.icon->menu).find("Start Minimised with Windows[x]"),
              std::string::npos);
}

TEST(MenuEvents, AlwaysOnTopToggleAndAFailingWrite) {
    SillworkRig rig;
    // The library's default configuration is used because its menu offers Always on Top, which
    // this program's does not.
    rig.init(SillworkConfig{});
    auto main = rig.host.add_window("main");
    // Set only after init(), whose own write of the defaults has to succeed.
    rig.files.writes_fail = true;
    handle_menu_event(rig.app, "always-on-top");
    EXPECT_TRUE(main->on_top);
    EXPECT_TRUE(rig.app.state()->settings.always_on_top);  // kept in memory
    // A failed write does not stop the toggle: the window, the record in memory and the page all
    // get the new value.
    EXPECT_EQ(rig.host.events().back()["payload"]["alwaysOnTop"], true);
}

TEST(MenuEvents, ExtraItemsCheckUpdatesAndUnknownIds) {
    SillworkRig rig;
    rig.init();
    // The prefix is removed from the front as often as it occurs there: "extra:extra:x" gives "x"
    // and "extra:" gives an empty payload. Later occurrences stay, as in "a:extra:".
    for (const auto& [id, payload] :
         std::vector<std::pair<std::string, std::string>>{{"extra:refresh", "refresh"},
                                                          {"extra:", ""},
                                                          {"extra:extra:x", "x"},
                                                          {"extra:a:extra:", "a:extra:"}}) {
        // Cleared for each id, so the comparison below also proves that exactly one event was
        // sent.
        rig.host.clear_events();
        handle_menu_event(rig.app, id);
        EXPECT_EQ(rig.host.events().dump(),
                  R"([{"event":"tray:action","payload":")" + payload + R"("}])")
            << id;
    }
    rig.host.clear_events();
    handle_menu_event(rig.app, "version");
    handle_menu_event(rig.app, "nonsense");
    // The version line and unknown ids are ignored without any broadcast.
    EXPECT_TRUE(rig.host.events().empty());

    // The check runs on as a task; the broadcast does not wait for it.
    handle_menu_event(rig.app, "check-updates");
    // The events are complete only after the task has ended. Reading them earlier could miss the
    // updater's result.
    rig.app.tasks().wait_all();
    std::vector<std::string> seen;
    for (const auto& e : rig.host.events()) seen.push_back(e.dump());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(
        std::find(seen.begin(), seen.end(), R"({"event":"tray:check-updates","payload":null})"),
        seen.end());
    // The menu's own event may land before, between or after the two of the task. It is taken out,
    // and only the order of the remaining two is checked: checking, then uptodate.
    std::erase(seen, R"({"event":"tray:check-updates","payload":null})");
    EXPECT_EQ(
        seen,
        (std::vector<std::string>{
            R"({"event":"updater:status","payload":{"status":"checking","detail":null}})",
            R"({"event":"updater:status","payload":{"status":"uptodate","detail":"0.1.7"}})"}));
}

// A program whose work (an uninstall) runs while `busy` is set, with quit hooks that note when
// they run next to what the quit steps do to the window and the tray.
struct QuitRig {
    std::atomic<bool> busy{false};
    std::vector<std::string> steps;  // written on the test's thread only (it runs the posted work)
    std::atomic<int> cancelled{0};
    SillworkRig rig;
    std::shared_ptr<testing::FakeWindow> main;

    QuitRig() {
        SillworkConfig config = SillworkRig::program_config();
        config.busy = [this] { return busy.load(); };
        config.busy_quit_question = "An uninstall is running.";
        config.cancel_work = [this] { ++cancelled; };
        config.quit_begins = [this] {
            // The name goes before anything else of the quit happens.
            steps.push_back(std::string("release") + (main->destroyed ? "+destroyed" : "") +
                            (rig.host.exit_status ? "+exited" : ""));
        };
        rig.init(config);
        rig.create_tray();
        // quit_begins reads `main`, so no quit may run before this line.
        main = rig.host.add_window("main");
    }
    // Runs the posted work before it looks, so calling it also moves a pending quit or a window's
    // return forward.
    bool quit_done() {
        rig.host.run_posted();
        return rig.host.exit_status.has_value();
    }
    // Gives the quit events only, each as its name and payload, so tests can compare them without
    // the other broadcasts.
    std::vector<std::string> quit_events() {
        std::vector<std::string> out;
        for (const auto& e : rig.host.events()) {
            const std::string name = e["event"];
            if (name.starts_with("app:quit")) out.push_back(name + " " + e["payload"].dump());
        }
        return out;
    }
};

// Waits, bounded, for `done`; false after ten seconds.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A last look, for a condition that became true during the final sleep. 2000 rounds of 5 ms
    // make the ten seconds.
    return done();
}

TEST(QuitApp, WithNoWorkQuitsAtOnceGivingUpTheNameFirst) {
    QuitRig q;
    // Start-up may already have written the settings, so the count before the quit is the one to
    // compare with.
    const int writes = q.rig.files.writes;
    quit_app(q.rig.app);
    EXPECT_TRUE(q.rig.app.quit_flag().value);
    EXPECT_TRUE(q.rig.app.quit_flag().quitting);
    // Cancelled at once, on the quitting thread: nothing posted had to run for it.
    EXPECT_EQ(q.cancelled.load(), 1);
    EXPECT_EQ(q.rig.updates.cancels.load(), 1);
    // Only the flags and the cancelling are immediate. Giving up the name, destroying the window
    // and exiting wait for the posted work.
    EXPECT_TRUE(q.steps.empty());
    EXPECT_GE(q.rig.host.run_posted(), 1);
    EXPECT_EQ(q.steps, std::vector<std::string>{"release"});
    EXPECT_TRUE(q.main->destroyed);
    EXPECT_FALSE(q.rig.host.tray_facility.icon->visible);
    EXPECT_EQ(q.rig.host.exit_status, 0);
    EXPECT_EQ(q.rig.files.writes, writes);
    // With no work running there is nothing to ask, so the page hears nothing of the quit.
    EXPECT_TRUE(q.quit_events().empty());

    // The steps run once, whoever asks again (a second Quit, a batch that ends).
    q.rig.host.exit_status.reset();
    quit_app(q.rig.app);
    begin_quit(q.rig.app);
    work_ended(q.rig.app);
    // Zero means that none of the three calls posted anything.
    EXPECT_EQ(q.rig.host.run_posted(), 0);
    EXPECT_FALSE(q.rig.host.exit_status);
    EXPECT_EQ(q.cancelled.load(), 1);
    EXPECT_EQ(q.rig.updates.cancels.load(), 1);
}

TEST(QuitApp, StepsRunHereWhenNothingCanBePosted) {
    QuitRig q;
    // Without posting, begin_quit runs all the steps before it returns, so run_posted is not
    // called here.
    q.rig.host.posting_works = false;
    begin_quit(q.rig.app);
    EXPECT_EQ(q.steps, std::vector<std::string>{"release"});
    EXPECT_TRUE(q.main->destroyed);
    EXPECT_EQ(q.rig.host.exit_status, 0);
}

TEST(QuitApp, DuringWorkThePageAsksAndTheQuitWaitsForTheWorkToEnd) {
    QuitRig q;
    // With a page ready, the question goes to the page and no native box opens, as the empty list
    // of questions below confirms.
    q.rig.host.page_ready = true;
    q.busy = true;
    q.main->destroyed = true;  // closed earlier: the question brings it back
    quit_app(q.rig.app);
    // This also runs the posted work that makes the window again, so it has to come before the
    // checks on the window.
    EXPECT_FALSE(q.quit_done());
    EXPECT_FALSE(q.rig.app.quit_flag().quitting);
    EXPECT_EQ(q.rig.host.recreations, 1);
    EXPECT_TRUE(q.main->visible);
    // Asking cancels nothing: the running work goes on until the user has decided and the quit
    // really begins.
    EXPECT_EQ(q.cancelled.load(), 0);
    EXPECT_TRUE(q.rig.boxes.questions.empty());
    EXPECT_EQ(
        q.quit_events(),
        (std::vector<std::string>{R"(app:quit-asked {"message":"An uninstall is running."})"}));
    // The page of the window made again loads: it is asked, until an answer comes.
    main_page_loaded(q.rig.app);
    EXPECT_EQ(q.quit_events().size(), 2u);

    // "Quit after it ends", then taken back: the end of the work leaves the program running.
    q.rig.host.clear_events();
    quit_after_work(q.rig.app, true);
    quit_after_work(q.rig.app, false);
    q.busy = false;
    // The answer was taken back, so the end of the work finds no pending quit and the program
    // stays.
    work_ended(q.rig.app);
    EXPECT_FALSE(q.quit_done());
    main_page_loaded(q.rig.app);  // answered: a page that loads now is not asked
    EXPECT_EQ(q.quit_events(), (std::vector<std::string>{R"(app:quit-pending {"pending":true})",
                                                         R"(app:quit-pending {"pending":false})"}));

    // Chosen again during the next batch: nothing while it runs, the quit steps when it ends.
    q.busy = true;
    quit_after_work(q.rig.app, true);
    work_ended(q.rig.app);  // another batch ended, but this one still runs
    EXPECT_FALSE(q.quit_done());
    q.busy = false;
    work_ended(q.rig.app);
    EXPECT_TRUE(q.quit_done());
    EXPECT_EQ(q.rig.host.exit_status, 0);
    EXPECT_EQ(q.steps, std::vector<std::string>{"release"});
    // Over the question, the withdrawal and the second choice, the work was cancelled once, when
    // the quit steps began.
    EXPECT_EQ(q.cancelled.load(), 1);
}

TEST(QuitApp, ChosenAfterTheWorkEndedQuitsAtOnce) {
    QuitRig q;
    q.rig.host.page_ready = true;
    q.busy = true;
    quit_app(q.rig.app);
    q.busy = false;
    work_ended(q.rig.app);  // before the answer: nothing pending yet
    EXPECT_FALSE(q.quit_done());
    // The end of the work was already reported and will not be reported again. The answer itself
    // has to notice that nothing is running, or the quit would wait without end.
    quit_after_work(q.rig.app, true);
    EXPECT_TRUE(q.quit_done());
}

TEST(QuitApp, WithoutAPageANativeBoxAsksTheSame) {
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        // page_ready is not set, so a native box has to ask.
        QuitRig q;
        q.busy = true;
        q.rig.boxes.answer = accept;
        quit_app(q.rig.app);
        // The box is answered on another thread, after quit_app has returned. Both signs are
        // awaited: the question is closed and its answer has been broadcast.
        ASSERT_TRUE(eventually([&] {
            return !q.rig.app.quit_flag().asking && !q.quit_events().empty();
        })) << "the box's answer never reached the program";
        {
            // The box's thread fills this list, so it is read under the lock.
            std::lock_guard lock(q.rig.boxes.questions_mutex);
            EXPECT_EQ(q.rig.boxes.questions,
                      std::vector<std::string>{
                          "Product|An uninstall is running.|Quit after it ends|Cancel"});
        }
        // Both answers are broadcast, a refusal as pending false.
        EXPECT_EQ(q.quit_events(), std::vector<std::string>{
                                       std::string("app:quit-pending ") +
                                       (accept ? R"({"pending":true})" : R"({"pending":false})")});
        EXPECT_FALSE(q.quit_done());
        q.busy = false;
        work_ended(q.rig.app);
        // The end of the work quits the program only if the box was accepted.
        EXPECT_EQ(q.quit_done(), accept);
    }
}

TEST(QuitApp, TheMenusQuitItemGoesThroughTheQuestion) {
    QuitRig q;
    q.rig.host.page_ready = true;
    q.busy = true;
    handle_menu_event(q.rig.app, "quit");
    EXPECT_FALSE(q.quit_done());
    EXPECT_EQ(q.quit_events().size(), 1u);
    q.busy = false;
    // The first question is still unanswered, but the work is over, so choosing Quit again ends
    // the program without asking.
    handle_menu_event(q.rig.app, "quit");
    EXPECT_TRUE(q.quit_done());
}

}  // namespace
}  // namespace tw::sillwork
