// The uninstall engine against real Windows processes, files and registry keys under Wine.
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "text/windows_command_line.h"
#include "platform/os_error.h"
#include "platform/win32/filesystem_win32.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/wide.h"
#include "uninstall/batch.h"
#include "uninstall/uninstall.h"
#include "bounded_wait.h"
#include "recording_sink.h"
#include "temp_folder.h"
#include "win_files.h"

namespace tw {
namespace {

using platform::win32::narrow;
using platform::win32::widen;
using uninstall::AddSilentSwitches;
using uninstall::Exited;

std::string describe(const uninstall::UninstallOutcome& outcome) {
    if (auto* e = std::get_if<Exited>(&outcome)) return "exited " + std::to_string(e->code);
    if (auto* m = std::get_if<uninstall::UninstallerMissing>(&outcome)) {
        return "missing " + m->program;
    }
    if (std::holds_alternative<uninstall::Ended>(outcome)) return "ended";
    return "failed " + std::get<uninstall::Failed>(outcome).message;
}

using testing::module_folder;
using testing::read_file;
using testing::write_file;

using testing::TempFolder;

// Runs an uninstall command through the real engine, failing by name should it never end.
uninstall::UninstallOutcome run_bounded(const std::string& command, AddSilentSwitches add,
                                        uninstall::UninstallSeams& os) {
    return testing::within(testing::kProgramBound, "the uninstall command " + command,
                           [&] { return uninstall::run_uninstall_command(command, add, os); });
}

// Starts a program through the real launcher and waits for it, failing by name should it never
// end.
platform::LaunchResult launch_bounded(platform::Launcher& launcher,
                                      const platform::LaunchRequest& request) {
    std::string what = request.program;
    for (const auto& arg : request.args) what += " " + arg;
    return testing::within(testing::kProgramBound, "the program " + what,
                           [&] { return launcher.run_and_wait(request); });
}

// The real seams the engine runs on.
struct RealSeams {
    platform::win32::Win32FileSystem files;
    platform::win32::Win32Launcher launcher;
    uninstall::UninstallSeams os{files, launcher};
};

bool exists(const std::string& path) {
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Puts a copy of the scriptable test uninstaller into `folder` with the given ini.
std::string install_test_uninstaller(const std::string& folder, const std::string& ini) {
    CreateDirectoryW(widen(folder).c_str(), nullptr);
    const std::string exe = folder + "\\unins000.exe";
    EXPECT_TRUE(
        CopyFileW(widen(module_folder() + "\\unins000.exe").c_str(), widen(exe).c_str(), FALSE));
    write_file(folder + "\\unins000.ini", ini);
    return exe;
}

// Whether the text file at `path` holds `text` within `limit` (looked at every 100 ms).
bool log_shows_within(const std::string& path, const std::string& text,
                      std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_file(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Sleep(100);
    }
    return true;
}

TEST(UninstallLauncher, ArgumentsRoundTripThroughCommandLineToArgvW) {
    const std::vector<std::string> args{
        "/S",           "",           "two words", "trailing\\",
        "C:\\my dir\\", "say \"hi\"", "a\\\\\"b",  "\\\\server\\share",
        "tab\there",    "\"",         "\\",        "caf\xC3\xA9 \xF0\x9F\x98\x80",
        "%PATH%"};
    const std::string line = text::build_command_line("C:\\Program Files\\A\\u.exe", args);
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(widen(line).c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) back.push_back(narrow(argv[i]));
    LocalFree(argv);
    ASSERT_EQ(back.size(), args.size() + 1);
    EXPECT_EQ(back[0], "C:\\Program Files\\A\\u.exe");
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(back[i + 1], args[i]) << i;
}

TEST(UninstallLauncher, ExitCodesBareNamesAndMsiexec) {
    RealSeams real;
    const struct {
        const char* command;
        std::string outcome;
    } cases[] = {
        {"cmd.exe /c exit 0", "exited 0"},
        {"cmd.exe /c exit 3010", "exited 3010"},
        {"cmd.exe /c exit 1641", "exited 1641"},
        {"cmd /c exit -1073741819", "exited -1073741819"},  // ".exe" assumed
        // A bare name the search does not find is not known to be gone: the entry stays.
        {"tidewick-no-such-uninstaller.exe /x",
         "failed Uninstaller not found (tidewick-no-such-uninstaller.exe): it is named without a "
         "folder and the system's search did not find it, so its entry is kept"},
        {"C:\\tidewick-gone\\uninstall.exe", "missing C:\\tidewick-gone\\uninstall.exe"},
        {"C:\\windows", "missing C:\\windows"},  // a folder is no uninstaller
        {"\"Q:\\Apps\\uninstall.exe\"",
         "failed Uninstaller location not available (Q:\\Apps\\uninstall.exe): its drive or "
         "network share cannot be reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(describe(run_bounded(c.command, AddSilentSwitches::No, real.os)), c.outcome);
    }
    // Windows Installer answers "unknown product" for a code nobody installed.
    const std::string unknown = "{00000000-1111-2222-3333-444444444444}";
    EXPECT_EQ(describe(testing::within(
                  testing::kProgramBound, "msiexec /x " + unknown,
                  [&] { return uninstall::run_msiexec_uninstall(unknown, real.os); })),
              "exited 1605");
}

// Starting a program with the signed-in user's rights through the real launcher. Where the
// system gives no unelevated token (under Wine: see the recorded "path"), the program still runs
// with this process's rights, the result does not claim otherwise, and the launcher says so on
// standard error once, not at every launch.
TEST(UninstallLauncher, SignedInUserLaunchOrItsFallback) {
    std::ostringstream said;
    std::streambuf* const before = std::cerr.rdbuf(said.rdbuf());
    platform::win32::Win32Launcher launcher;
    std::vector<platform::LaunchResult> results;
    for (const char* code : {"7", "0"}) {
        platform::LaunchRequest request;
        request.program = "cmd.exe";
        request.args = {"/c", std::string("exit ") + code};
        request.window = platform::ChildWindow::None;
        request.run_as = platform::RunAs::SignedInUser;
        results.push_back(launch_bounded(launcher, request));
    }
    std::cerr.rdbuf(before);
    ASSERT_EQ(results[0].kind, platform::LaunchResult::Kind::Exited);
    ASSERT_EQ(results[1].kind, platform::LaunchResult::Kind::Exited);
    EXPECT_EQ(results[0].exit_code, 7u);
    EXPECT_EQ(results[1].exit_code, 0u);
    EXPECT_EQ(results[0].unelevated, results[1].unelevated);
    const std::string log = said.str();
    const std::string line = "[uninstall] cannot start programs without administrator rights (";
    std::size_t lines = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, results[0].unelevated ? 0u : 1u) << log;
    ::testing::Test::RecordProperty("path",
                                    results[0].unelevated ? "unelevated" : "fallback: " + log);
    std::printf("signed-in user launch: %s\n",
                results[0].unelevated ? "unelevated" : ("fallback, said: " + log).c_str());

    // A launch for this process's own rights never takes the other path and says nothing.
    said.str("");
    std::cerr.rdbuf(said.rdbuf());
    platform::LaunchRequest own;
    own.program = "cmd.exe";
    own.args = {"/c", "exit 3"};
    platform::win32::Win32Launcher own_launcher;
    const auto plain = launch_bounded(own_launcher, own);
    std::cerr.rdbuf(before);
    EXPECT_EQ(plain.exit_code, 3u);
    EXPECT_FALSE(plain.unelevated);
    EXPECT_EQ(said.str(), "");
}

TEST(UninstallLauncher, WaitsForTheCopyAnUninstallerStartsOfItself) {
    TempFolder temp("tw-relaunch-");
    const std::string log = temp.sub("log.txt");
    const std::string exe = install_test_uninstaller(
        temp.sub("app"), "relaunch=1\ndelay_ms=1500\nexit_code=0\nlog=" + log + "\n");
    RealSeams real;
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = run_bounded("\"" + exe + "\"", AddSilentSwitches::Yes, real.os);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(describe(outcome), "exited 0");
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
    const std::string lines = read_file(log);
    // The copy had finished its work when the wait ended; the switches arrived one by one.
    EXPECT_NE(lines.find("copy exit 0"), std::string::npos) << lines;
    EXPECT_NE(lines.find("original arg /VERYSILENT\noriginal arg /SUPPRESSMSGBOXES\noriginal "
                         "arg /NORESTART\n"),
              std::string::npos)
        << lines;
}

TEST(UninstallLauncher, DoesNotWaitForProcessesFurtherDown) {
    TempFolder temp("tw-linger-");
    const std::string log = temp.sub("log.txt");
    // Stands for a web page opened at the end: started by a helper, it runs on for 20 s, far
    // longer than the helper takes even on a busy machine.
    const std::string exe = install_test_uninstaller(
        temp.sub("slow"), "relaunch=0\ndelay_ms=20000\nexit_code=0\nlog=" + log + "\n");
    RealSeams real;
    auto& launcher = real.launcher;
    platform::LaunchRequest request;
    request.program = "cmd.exe";
    request.args = {"/c", "start", "", "/b", exe};
    const auto result = launch_bounded(launcher, request);
    EXPECT_EQ(result.kind, platform::LaunchResult::Kind::Exited);
    // The wait ended while it still ran: it had not written its last line.
    const std::string at_return = read_file(log);
    EXPECT_EQ(at_return.find("exit"), std::string::npos) << at_return;
    // It started and was left running: nothing cuts it off, it ends by itself.
    EXPECT_TRUE(log_shows_within(log, "original start", std::chrono::seconds(30)))
        << "the program started further down did not write its start line within 30 s";
    EXPECT_TRUE(log_shows_within(log, "exit", std::chrono::seconds(60)))
        << "the program started further down did not end by itself within 60 s";
}

// A process the uninstaller started itself and left running is waited for while the work is not
// done, then for the grace period only, and named in the result; nothing ends it.
TEST(UninstallLauncher, LeavesWhatRunsOnceTheWorkIsDone) {
    TempFolder temp("tw-leave-");
    const std::string log = temp.sub("log.txt");
    const std::string exe = install_test_uninstaller(
        temp.sub("app"), "linger_ms=60000\nexit_code=0\nlog=" + log + "\n");
    platform::win32::Win32Launcher launcher;
    platform::LaunchRequest request;
    request.program = exe;
    // The work counts as done from the fourth question on (about 1.5 s after the first exit).
    int asked = 0;
    request.after_first_exit.work_done = [&] { return ++asked >= 4; };
    request.after_first_exit.grace = std::chrono::milliseconds(1000);
    const auto started = std::chrono::steady_clock::now();
    const auto result = testing::within(testing::kProgramBound, exe,
                                        [&] { return launcher.run_and_wait(request); });
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.kind, platform::LaunchResult::Kind::Exited);
    EXPECT_EQ(asked, 4);
    EXPECT_GE(elapsed, std::chrono::milliseconds(2000));
    // Not waited for: the lingering process runs a minute, the wait ended well before.
    EXPECT_LT(elapsed, std::chrono::milliseconds(50000));
    const std::string lines = read_file(log);
    const auto at = lines.find("linger pid=");
    ASSERT_NE(at, std::string::npos) << lines;
    const auto pid = static_cast<std::uint32_t>(std::stoul(lines.substr(at + 11)));
    ASSERT_EQ(result.left_running.size(), 1u);
    EXPECT_EQ(result.left_running[0].pid, pid);
    EXPECT_TRUE(result.left_running[0].name.starts_with("survey-")) << result.left_running[0].name;
    // Still running; ended here by its id.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

TEST(UninstallLauncher, BatchFilesRunWithPlainArgumentsAndRefuseInjection) {
    TempFolder temp("tw-batch-");
    const std::string bat = temp.sub("remove.bat");
    const std::string out = temp.sub("out.txt");
    write_file(bat, "@echo off\r\n>\"%~dp0out.txt\" echo [%1] [%2] [%3]\r\nexit /b 7\r\n");
    RealSeams real;
    auto& launcher = real.launcher;

    EXPECT_EQ(describe(run_bounded("\"" + bat + "\" /x \"a & b\"", AddSilentSwitches::No, real.os)),
              "exited 7");
    EXPECT_EQ(read_file(out), "[/x] [\"a & b\"] []\r\n");
    DeleteFileW(widen(out).c_str());

    // A quote would end cmd's quoting and run what follows: refused, nothing started.
    const std::string pwned = temp.sub("pwned.txt");
    platform::LaunchRequest request;
    request.program = bat;
    request.args = {"x\" & echo pwned > \"" + pwned + "\" & \""};
    const auto refused = launch_bounded(launcher, request);
    EXPECT_EQ(refused.kind, platform::LaunchResult::Kind::Refused);
    EXPECT_NE(refused.message.find("double quote"), std::string::npos) << refused.message;
    // % would be expanded even inside quotes.
    EXPECT_EQ(describe(run_bounded("\"" + bat + "\" %COMSPEC%", AddSilentSwitches::No, real.os)),
              "failed Cannot pass the argument %COMSPEC% to the batch file " + bat +
                  " safely: it contains %");
    Sleep(500);
    EXPECT_FALSE(exists(pwned));
    EXPECT_FALSE(exists(out));
}

// Each event as "name payload".
std::vector<std::string> event_lines(testing::RecordingSink& sink) {
    std::vector<std::string> lines;
    for (const auto& e : sink.events()) {
        lines.push_back(e["event"].get<std::string>() + " " + e["payload"].dump());
    }
    return lines;
}

// A per-user entry whose uninstaller is gone, below a parent key that denies writing.
TEST(UninstallLeftover, ParentKeyThatDeniesWrites) {
    const std::string parent =
        "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    const std::string name = "TidewickDenyTest" + std::to_string(GetCurrentProcessId());
    HKEY entry = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, widen(parent + "\\" + name).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &entry, nullptr),
              ERROR_SUCCESS);
    const std::wstring display = L"Tidewick Deny Test";
    const std::wstring command = L"\"C:\\TidewickGone\\uninstall.exe\"";
    RegSetValueExW(entry, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(display.c_str()),
                   static_cast<DWORD>((display.size() + 1) * 2));
    RegSetValueExW(entry, L"UninstallString", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * 2));
    RegCloseKey(entry);

    HKEY parent_key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, widen(parent).c_str(), 0, READ_CONTROL | WRITE_DAC,
                            &parent_key),
              ERROR_SUCCESS);
    DWORD size = 0;
    RegGetKeySecurity(parent_key, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> original(size);
    ASSERT_EQ(RegGetKeySecurity(parent_key, DACL_SECURITY_INFORMATION, original.data(), &size),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR deny = nullptr;
    // Everyone: KEY_SET_VALUE | KEY_CREATE_SUB_KEY denied, everything else allowed.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(D;;0x6;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1, &deny, nullptr));
    ASSERT_EQ(RegSetKeySecurity(parent_key, DACL_SECURITY_INFORMATION, deny), ERROR_SUCCESS);
    LocalFree(deny);

    const std::string id = "HKCU-WOW64\\" + parent + "\\" + name;
    platform::win32::Win32Registry registry;
    RealSeams real;
    auto& launcher = real.launcher;
    testing::RecordingSink sink;
    uninstall::BatchSeams seams{registry, launcher, real.files, sink,
                                [](std::chrono::milliseconds) {}};
    const bool ran = uninstall::run_uninstall_batch({id}, seams).ok();
    const auto lines = event_lines(sink);

    RegSetKeySecurity(parent_key, DACL_SECURITY_INFORMATION, original.data());
    RegCloseKey(parent_key);

    EXPECT_TRUE(ran);
    ASSERT_EQ(lines.size(), 4u);
    nlohmann::ordered_json failed = {
        {"id", id},
        {"displayName", "Tidewick Deny Test"},
        {"status", "failed"},
        {"message",
         "Uninstaller missing (C:\\TidewickGone\\uninstall.exe) and registry cleanup "
         "failed: Cannot open uninstall parent key (" +
             parent + "): " + platform::format_os_error(5)},
        {"exitCode", nullptr},
    };
    EXPECT_EQ(lines[2], "uninstall-progress " + failed.dump());
    EXPECT_EQ(lines[3], "uninstall-finished null");

    // With write access back, the same entry is removed.
    EXPECT_TRUE(uninstall::remove_leftover_entry(registry, id).ok());
    HKEY gone = nullptr;
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_CURRENT_USER, widen(parent + "\\" + name).c_str(), 0, KEY_READ, &gone),
        ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace tw
