// Choosing and running one program's uninstall command against a fake launcher.
#include <gtest/gtest.h>

#include "fake_launcher.h"
#include "text/windows_command_line.h"
#include "uninstall/uninstall.h"

namespace tw::uninstall {
namespace {

using platform::ChildWindow;
using platform::LaunchResult;
using platform::PathKind;
using platform::StandardStreams;
using testing::FakeLauncher;
using Tokens = std::vector<std::string>;

const Tokens kInno{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"};
const std::string kCode = "{A3E91D04-7C2B-4F6A-B851-0D9E4C27F6B5}";

inventory::Program entry(std::optional<std::string> uninstall,
                         std::optional<std::string> quiet = std::nullopt,
                         bool windows_installer = false, std::string subkey = "App") {
    inventory::Program p;
    p.id = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + subkey;
    p.display_name = "App";
    p.uninstall_string = std::move(uninstall);
    p.quiet_uninstall_string = std::move(quiet);
    p.windows_installer = windows_installer;
    return p;
}

std::string describe(const UninstallOutcome& outcome) {
    if (auto* e = std::get_if<Exited>(&outcome)) return "exited " + std::to_string(e->code);
    if (auto* m = std::get_if<UninstallerMissing>(&outcome)) return "missing " + m->program;
    if (std::holds_alternative<Ended>(outcome)) return "ended";
    return "failed " + std::get<Failed>(outcome).message;
}

// Which command is chosen and how it is started.
TEST(UninstallRun, ChoosesAndStartsTheCommand) {
    const struct {
        const char* label;
        inventory::Program program;
        std::string started;
        Tokens args;
        ChildWindow window;
    } cases[] = {
        {"quoted Inno-style uninstaller gets the three Inno switches",
         entry("\"C:\\Program Files\\App\\unins000.exe\""), "C:\\Program Files\\App\\unins000.exe",
         kInno, ChildWindow::None},
        {"unquoted path with spaces, case kept, /S added",
         entry("C:\\Program Files\\App\\Uninstall.EXE /x"),
         "C:\\Program Files\\App\\Uninstall.EXE",
         {"/x", "/S"},
         ChildWindow::None},
        {"own silent switch: nothing added",
         entry("\"C:\\Tools\\setup.exe\" /uninstall /quiet"),
         "C:\\Tools\\setup.exe",
         {"/uninstall", "/quiet"},
         ChildWindow::None},
        {"batch file without uninstall in its name: no switch, window allowed",
         entry("C:\\App\\remove.bat"),
         "C:\\App\\remove.bat",
         {},
         ChildWindow::Allowed},
        {"any .exe gets /S",
         entry("C:\\App\\tool.exe"),
         "C:\\App\\tool.exe",
         {"/S"},
         ChildWindow::None},
        {"quiet command runs as registered, without a window",
         entry("C:\\App\\tool.exe", "  \"C:\\App\\tool.exe\" --remove "),
         "C:\\App\\tool.exe",
         {"--remove"},
         ChildWindow::None},
        {"quoted argument keeps its spaces",
         entry("\"C:\\A B\\u.exe\" \"/LOG=C:\\x y.txt\""),
         "C:\\A B\\u.exe",
         {"/LOG=C:\\x y.txt", "/S"},
         ChildWindow::None},
        {"blank quiet command falls through",
         entry("C:\\App\\tool.exe", " \t"),
         "C:\\App\\tool.exe",
         {"/S"},
         ChildWindow::None},
        {"extension inside a folder name: the later reading that exists",
         entry("C:\\Tools\\my.exe.d\\uninstall.exe /x"),
         "C:\\Tools\\my.exe.d\\uninstall.exe",
         {"/x", "/S"},
         ChildWindow::None},
        {"bare name is left to the launcher's search",
         entry("wusa.exe /uninstall"),
         "wusa.exe",
         {"/uninstall", "/S"},
         ChildWindow::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeLauncher launcher;
        for (const char* file :
             {"C:\\Program Files\\App\\unins000.exe", "C:\\Program Files\\App\\Uninstall.EXE",
              "C:\\Tools\\setup.exe", "C:\\App\\remove.bat", "C:\\App\\tool.exe", "C:\\A B\\u.exe",
              "C:\\Tools\\my.exe.d\\uninstall.exe"}) {
            launcher.add_file(file);
        }
        launcher.paths["C:\\"] = PathKind::Directory;
        // The plan names the very command that is then started, and starts nothing itself.
        const PlannedRemoval planned = plan_removal(c.program, launcher.os);
        ASSERT_TRUE(std::holds_alternative<PlannedRun>(planned));
        EXPECT_EQ(std::get<PlannedRun>(planned).command_line,
                  text::build_command_line(c.started, c.args));
        EXPECT_TRUE(launcher.launches.empty());
        EXPECT_EQ(describe(uninstall_program(c.program, launcher.os)), "exited 0");
        ASSERT_EQ(launcher.launches.size(), 1u);
        EXPECT_EQ(launcher.launches[0].program, c.started);
        EXPECT_EQ(launcher.launches[0].args, c.args);
        EXPECT_EQ(launcher.launches[0].window, c.window);
        EXPECT_EQ(launcher.launches[0].streams, StandardStreams::Inherit);
    }
}

TEST(UninstallRun, WindowsInstallerRemovals) {
    const Tokens msi_args{"/x", kCode, "/qn", "/norestart"};
    const struct {
        const char* label;
        inventory::Program program;
        std::string outcome;
        bool through_msiexec;
    } cases[] = {
        {"msiexec command with /I is removed with /x", entry("MsiExec.exe /I" + kCode), "exited 0",
         true},
        {"flagged entry named by its product code, whatever its command",
         entry("C:\\Other\\thing.exe", std::nullopt, true, " " + kCode), "exited 0", true},
        {"flagged entry, code only in its command",
         entry("MsiExec.exe /X" + kCode, std::nullopt, true), "exited 0", true},
        {"flagged entry without code or command", entry(std::nullopt, std::nullopt, true),
         "failed No uninstall command available", false},
        {"no command at all", entry(std::nullopt), "failed No uninstall command available", false},
        {"blank command", entry("   "), "failed No uninstall command available", false},
        {"quiet command of two quotes", entry("C:\\App\\tool.exe", "\"\""),
         "failed Could not parse uninstall command: \"\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeLauncher launcher;
        const PlannedRemoval planned = plan_removal(c.program, launcher.os);
        if (c.through_msiexec) {
            ASSERT_TRUE(std::holds_alternative<PlannedRun>(planned));
            EXPECT_EQ(std::get<PlannedRun>(planned).command_line,
                      "msiexec.exe /x " + kCode + " /qn /norestart");
        } else {
            ASSERT_TRUE(std::holds_alternative<Failed>(planned));
            EXPECT_EQ("failed " + std::get<Failed>(planned).message, c.outcome);
        }
        EXPECT_TRUE(launcher.launches.empty());
        EXPECT_EQ(describe(uninstall_program(c.program, launcher.os)), c.outcome);
        if (!c.through_msiexec) {
            EXPECT_TRUE(launcher.launches.empty());
            continue;
        }
        ASSERT_EQ(launcher.launches.size(), 1u);
        EXPECT_EQ(launcher.launches[0].program, "msiexec.exe");
        EXPECT_EQ(launcher.launches[0].args, msi_args);
        EXPECT_EQ(launcher.launches[0].window, ChildWindow::None);
        EXPECT_EQ(launcher.launches[0].streams, StandardStreams::Discard);
    }
}

// What the uninstaller's absence, and each launch result, turns into.
TEST(UninstallRun, MissingUnavailableAndLaunchErrors) {
    const struct {
        const char* label;
        const char* command;
        std::function<void(FakeLauncher&)> setup;
        std::string outcome;
        bool launched;
    } cases[] = {
        {"missing file", "C:\\Gone\\uninst.exe",
         [](FakeLauncher& l) { l.paths["C:\\"] = PathKind::Directory; },
         "missing C:\\Gone\\uninst.exe", false},
        {"a folder is not an uninstaller", "\"C:\\App\"",
         [](FakeLauncher& l) {
             l.paths["C:\\"] = PathKind::Directory;
             l.paths["C:\\App"] = PathKind::Directory;
         },
         "missing C:\\App", false},
        {"extension inside a folder name, no reading exists",
         "C:\\Tools\\my.exe.d\\uninstall.exe /x",
         [](FakeLauncher& l) { l.paths["C:\\"] = PathKind::Directory; },
         "missing C:\\Tools\\my.exe.d\\uninstall.exe", false},
        {"drive that is not there", "\"Q:\\Apps\\u.exe\"", [](FakeLauncher&) {},
         "failed Uninstaller location not available (Q:\\Apps\\u.exe): its drive or network "
         "share cannot be reached",
         false},
        {"share that does not answer", "\\\\nas\\apps\\u.exe",
         [](FakeLauncher& l) { l.paths["\\\\nas\\apps\\u.exe"] = PathKind::VolumeUnavailable; },
         "failed Uninstaller location not available (\\\\nas\\apps\\u.exe): its drive or "
         "network share cannot be reached",
         false},
        {"existence unknown: left to the launch", "C:\\Locked\\u.exe",
         [](FakeLauncher& l) { l.paths["C:\\Locked\\u.exe"] = PathKind::Unknown; }, "exited 0",
         true},
        {"bare name the search cannot find", "nosuch.exe /x",
         [](FakeLauncher& l) {
             l.on_launch = [](const auto&) {
                 return LaunchResult{LaunchResult::Kind::NotFound, 0, 0, {}, false, {}};
             };
         },
         "failed Uninstaller not found (nosuch.exe): it is named without a folder and the "
         "system's search did not find it, so its entry is kept",
         true},
        // The file was found before the launch: a launch error never makes it missing.
        {"launch says path not found", "C:\\App\\u.exe",
         [](FakeLauncher& l) {
             l.add_file("C:\\App\\u.exe");
             l.on_launch = [](const auto&) { return FakeLauncher::os_error(3); };
         },
         "failed Failed to start uninstaller (C:\\App\\u.exe): The system cannot find the path "
         "specified. (os error 3)",
         true},
        {"launch says bad net name", "C:\\App\\u.exe",
         [](FakeLauncher& l) {
             l.add_file("C:\\App\\u.exe");
             l.on_launch = [](const auto&) { return FakeLauncher::os_error(67); };
         },
         "failed Uninstaller location not available (C:\\App\\u.exe): its drive or network "
         "share cannot be reached",
         true},
        {"elevation required", "C:\\App\\u.exe",
         [](FakeLauncher& l) {
             l.add_file("C:\\App\\u.exe");
             l.on_launch = [](const auto&) { return FakeLauncher::os_error(740); };
         },
         "failed Failed to start uninstaller (C:\\App\\u.exe): The requested operation "
         "requires elevation. (os error 740)",
         true},
        {"crash code is signed", "C:\\App\\u.exe",
         [](FakeLauncher& l) {
             l.add_file("C:\\App\\u.exe");
             l.on_launch = [](const auto&) { return FakeLauncher::exited(0xC0000005u); };
         },
         "exited -1073741819", true},
        {"batch argument with % is refused", "C:\\App\\remove.bat %TEMP%",
         [](FakeLauncher& l) { l.add_file("C:\\App\\remove.bat"); },
         "failed Cannot pass the argument %TEMP% to the batch file C:\\App\\remove.bat safely: "
         "it contains %",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeLauncher launcher;
        c.setup(launcher);
        const auto outcome = run_uninstall_command(c.command, AddSilentSwitches::Yes, launcher.os);
        EXPECT_EQ(describe(outcome), c.outcome);
        EXPECT_EQ(launcher.launches.size(), c.launched ? 1u : 0u);
    }
}

// Forms that were once read as a missing uninstaller while it was on disk: each either runs
// the program meant or fails and keeps the entry. Only a command whose every reading names
// nothing on a volume that answers is missing.
TEST(UninstallRun, MisreadCommandsNeverCountAsMissing) {
    const struct {
        const char* label;
        std::string command;
        std::string outcome;
        std::string started = {};
        Tokens args = {};
    } cases[] = {
        {"an expandable path is expanded before it is looked for",
         "%ProgramFiles%\\App\\unins000.exe", "exited 0", "C:\\Program Files\\App\\unins000.exe",
         kInno},
        {"a reference that is not a system folder's", "%NoSuchFolder%\\App\\unins000.exe",
         "failed Uninstall command not understood (its program part names %NoSuchFolder%, which "
         "is not one of the system's folders), so its entry is kept: "
         "%NoSuchFolder%\\App\\unins000.exe"},
        {"the earliest extension that ends a word: the batch file, not the .exe argument",
         "C:\\App\\uninst.bat C:\\App\\app.exe",
         "exited 0",
         "C:\\App\\uninst.bat",
         {"C:\\App\\app.exe"}},
        {"an extension glued to a quote ends no word: the first token runs",
         "RunDll32 C:\\PROGRA~1\\App\\Ctor.dll,LaunchSetup \"C:\\Program Files\\App\\setup.exe\" "
         "-removeonly",
         "exited 0",
         "RunDll32",
         {"C:\\PROGRA~1\\App\\Ctor.dll,LaunchSetup", "C:\\Program Files\\App\\setup.exe",
          "-removeonly"}},
        {"text glued to the closing quote", "\"C:\\App\\uninstall.exe\"x /S",
         "failed Uninstall command not understood (text follows the closing quote of its "
         "program), so its entry is kept: \"C:\\App\\uninstall.exe\"x /S"},
        {"an extension inside a word that names a file", "C:\\App\\uninstall.exe,1",
         "failed Uninstall command not understood (it can also be read as the program "
         "C:\\App\\uninstall.exe), so its entry is kept: C:\\App\\uninstall.exe,1"},
        {"a name the system calls invalid", "C:\\App\\bad<name>.exe",
         "failed Uninstall command not understood (its program part is not a valid file name), "
         "so its entry is kept: C:\\App\\bad<name>.exe"},
        {"a relative path", "App\\gone.exe",
         "failed Uninstall command not understood (its program is not a full path), so its entry "
         "is kept: App\\gone.exe"},
        {"a quote inside the program part", "C:\\App\\un\"inst.exe",
         "failed Uninstall command not understood (its program part holds a double quote), so its "
         "entry is kept: C:\\App\\un\"inst.exe"},
        {"found, then the launch fails as not found (a path too long to start)",
         "C:\\App\\unins000.exe",
         "failed Failed to start uninstaller (C:\\App\\unins000.exe): The system cannot find the "
         "file specified. (os error 2)",
         "C:\\App\\unins000.exe", kInno},
        {"every reading names nothing: missing", "C:\\Program Files\\Gone\\uninstall.exe /x",
         "missing C:\\Program Files\\Gone\\uninstall.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeLauncher launcher;
        launcher.paths["C:\\"] = PathKind::Directory;
        for (const char* file :
             {"C:\\Program Files\\App\\unins000.exe", "C:\\App\\uninst.bat", "C:\\App\\app.exe",
              "C:\\Program Files\\App\\setup.exe", "C:\\App\\uninstall.exe"}) {
            launcher.add_file(file);
        }
        launcher.paths["C:\\App\\bad<name>.exe"] = PathKind::InvalidName;
        launcher.add_file("C:\\App\\unins000.exe");
        launcher.on_launch = [](const platform::LaunchRequest& r) {
            return r.program == "C:\\App\\unins000.exe" ? FakeLauncher::os_error(2)
                                                        : FakeLauncher::exited(0);
        };
        EXPECT_EQ(describe(uninstall_program(entry(c.command), launcher.os)), c.outcome);
        if (c.started.empty()) {
            EXPECT_TRUE(launcher.launches.empty());
            continue;
        }
        ASSERT_EQ(launcher.launches.size(), 1u);
        EXPECT_EQ(launcher.launches[0].program, c.started);
        EXPECT_EQ(launcher.launches[0].args, c.args);
    }
}

// What is run is what was checked: a value is read up to its first NUL, as Windows reads it,
// so a silent switch hidden after a NUL does not stop the switches being added.
TEST(UninstallRun, ValuesEndAtTheirFirstNul) {
    using namespace std::string_literals;
    FakeLauncher launcher;
    launcher.add_file("C:\\App\\unins000.exe");
    EXPECT_EQ(describe(uninstall_program(
                  entry("\"C:\\App\\unins000.exe\"\0 /VERYSILENT"s, "\0\"C:\\App\\q.exe\""s),
                  launcher.os)),
              "exited 0");
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(launcher.launches[0].program, "C:\\App\\unins000.exe");
    EXPECT_EQ(launcher.launches[0].args, kInno);
}

// msiexec /x runs only for a command whose own program is msiexec, or for a Windows Installer
// entry named by its own product code.
TEST(UninstallRun, ABorrowedProductCodeIsNeverRemoved) {
    const std::string log_arg = "/log=C:\\Logs\\msiexec\\" + kCode + ".log";
    for (bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "flagged Windows Installer entry" : "ordinary entry");
        FakeLauncher launcher;
        launcher.add_file("C:\\Tool\\uninstall.exe");
        const auto outcome = uninstall_program(
            entry("\"C:\\Tool\\uninstall.exe\" \"" + log_arg + "\"", std::nullopt, flagged, "Tool"),
            launcher.os);
        EXPECT_EQ(describe(outcome), "exited 0");
        ASSERT_EQ(launcher.launches.size(), 1u);
        EXPECT_EQ(launcher.launches[0].program, "C:\\Tool\\uninstall.exe");
        EXPECT_EQ(launcher.launches[0].args, (Tokens{log_arg, "/S"}));
    }
}

// A quiet command whose program is gone does not hide a way of removal that still works.
TEST(UninstallRun, AStaleQuietCommandFallsBackToTheOtherCommand) {
    const std::string gone = "\"C:\\Gone\\uninst.exe\" /quiet";
    const struct {
        const char* label;
        inventory::Program program;
        std::string outcome;
        std::string started = {};
        Tokens args = {};
    } cases[] = {
        {"the uninstall command's program is there: run with silent switches",
         entry("\"C:\\App\\unins000.exe\"", gone), "exited 0", "C:\\App\\unins000.exe", kInno},
        {"the entry's own product code",
         entry(std::nullopt, gone, true, kCode),
         "exited 0",
         "msiexec.exe",
         {"/x", kCode, "/qn", "/norestart"}},
        {"both gone: a leftover", entry("C:\\Gone\\other.exe", gone),
         "missing C:\\Gone\\uninst.exe"},
        {"no other command: a leftover", entry(std::nullopt, gone), "missing C:\\Gone\\uninst.exe"},
        {"the other command is not understood: kept", entry("\"C:\\App\\u.exe\"x", gone),
         "failed Uninstall command not understood (text follows the closing quote of its "
         "program), so its entry is kept: \"C:\\App\\u.exe\"x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeLauncher launcher;
        launcher.paths["C:\\"] = PathKind::Directory;
        launcher.add_file("C:\\App\\unins000.exe");
        EXPECT_EQ(describe(uninstall_program(c.program, launcher.os)), c.outcome);
        if (c.started.empty()) {
            EXPECT_TRUE(launcher.launches.empty());
            continue;
        }
        ASSERT_EQ(launcher.launches.size(), 1u);
        EXPECT_EQ(launcher.launches[0].program, c.started);
        EXPECT_EQ(launcher.launches[0].args, c.args);
    }
}

// Tokens never hold a quote, but they do keep a line break, which would end cmd's command.
TEST(UninstallRun, BatchArgumentWithALineBreakIsRefused) {
    FakeLauncher launcher;
    launcher.add_file("C:\\App\\remove.bat");
    const auto outcome =
        run_uninstall_command("C:\\App\\remove.bat a\nb", AddSilentSwitches::No, launcher.os);
    EXPECT_EQ(describe(outcome),
              "failed Cannot pass the argument a\nb to the batch file C:\\App\\remove.bat "
              "safely: it contains a line break");
    EXPECT_TRUE(launcher.launches.empty());
}

TEST(UninstallRun, MsiexecLaunchFailures) {
    FakeLauncher launcher;
    launcher.on_launch = [](const auto&) {
        return LaunchResult{LaunchResult::Kind::NotFound, 0, 0, {}, false, {}};
    };
    EXPECT_EQ(describe(run_msiexec_uninstall(kCode, launcher.os)),
              "failed Failed to start msiexec: The system cannot find the file specified. (os "
              "error 2)");
    launcher.on_launch = [](const auto&) { return FakeLauncher::os_error(5); };
    EXPECT_EQ(describe(run_msiexec_uninstall(kCode, launcher.os)),
              "failed Failed to start msiexec: Access is denied. (os error 5)");
}

// A Windows Installer removal waits while another installation holds the installer: a look
// first, then waits of one report interval each, saying so at each, up to the bound. msiexec's
// own 1618 brings one more wait and one more try.
TEST(UninstallRun, ABusyWindowsInstaller) {
    using platform::InstallerState;
    const struct {
        const char* name;
        int busy_waits;                    // the installer is held for this many waits
        std::vector<std::uint32_t> codes;  // msiexec's exit codes, one per start
        std::vector<long long> waits;
        int reports;
        int starts;
        std::string outcome;
    } cases[] = {
        {"free at once", 0, {0}, {0}, 0, 1, "exited 0"},
        {"free during the second wait", 2, {0}, {0, 30, 30}, 2, 1, "exited 0"},
        {"held past the bound",
         1000,
         {0},
         {0, 30, 30, 30, 10},
         4,
         0,
         "failed Another installation is in progress (1618)"},
        {"1618, then free", 0, {1618, 0}, {0, 0}, 0, 2, "exited 0"},
        {"1618 twice",
         0,
         {1618, 1618},
         {0, 0},
         0,
         2,
         "failed Another installation is in progress (1618)"},
        {"1618, then another code", 0, {1618, 1603}, {0, 0}, 0, 2, "exited 1603"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLauncher launcher;
        int held = c.busy_waits;
        launcher.on_installer_wait = [&](std::chrono::milliseconds) {
            return held-- > 0 ? InstallerState::Busy : InstallerState::Free;
        };
        std::size_t start = 0;
        launcher.on_launch = [&](const auto&) {
            return FakeLauncher::exited(c.codes.at(std::min(start++, c.codes.size() - 1)));
        };
        std::vector<std::string> reports;
        launcher.os.progress = [&](const std::string& step) { reports.push_back(step); };
        launcher.os.installer_wait = {std::chrono::milliseconds(100),
                                      std::chrono::milliseconds(30)};
        EXPECT_EQ(describe(run_msiexec_uninstall(kCode, launcher.os)), c.outcome);
        EXPECT_EQ(launcher.installer_waits, c.waits);
        EXPECT_EQ(static_cast<int>(launcher.launches.size()), c.starts);
        EXPECT_EQ(reports, std::vector<std::string>(c.reports, kWaitingForInstaller));
    }
    // The defaults: ten minutes, a report every thirty seconds.
    const InstallerWait defaults;
    EXPECT_EQ(defaults.bound, std::chrono::minutes(10));
    EXPECT_EQ(defaults.report_every, std::chrono::seconds(30));
}

}  // namespace
}  // namespace tw::uninstall
