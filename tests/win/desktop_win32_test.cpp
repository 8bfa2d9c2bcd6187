// The single-instance guard across two processes (needs a display: run under Xvfb with the
// other Gui* tests): a second launch finds the running instance's process, lets it take the
// foreground, and hands over its arguments.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/win32/wide.h"
#include "temp_folder.h"
#include "text/windows_command_line.h"
#include "win_files.h"

namespace tw {
namespace {

using platform::win32::widen;

// Links go to the desktop shell's process, so that the browser or mail program runs with the
// signed-in user's rights, never with this process's. Under Wine that route exists only while
// Wine's desktop process runs and has offered its shell windows (a prefix just started may not
// have it yet); without it the link goes to ShellExecuteW in this process and that is said once,
// not at every link. Either way a link reaches its handler, and a text that is no external link
// reaches neither. (Wine looks for protocol handlers in the machine's classes only, so the test's
// tel: handler is registered there for the length of the test.)
TEST(DesktopLinksWin32, LinksReachTheirHandlerAndAFallbackIsSaidOnce) {
    testing::TempFolder temp;
    const std::string marker = temp.sub("opened.txt");
    const std::wstring key = L"Software\\Classes\\tel";
    HKEY command = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (key + L"\\shell\\open\\command").c_str(), 0,
                              nullptr, 0, KEY_WRITE, nullptr, &command, nullptr),
              ERROR_SUCCESS);
    const std::wstring line = L"cmd.exe /c echo %1>>\"" + widen(marker) + L"\"";
    RegSetValueExW(command, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                   static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(command);

    std::ostringstream said;
    std::streambuf* const before = std::cerr.rdbuf(said.rdbuf());
    const auto refused = platform::open_external_link("file:///C:/windows/system32/cmd.exe");
    const std::string after_refusal = said.str();
    const auto first = platform::open_external_link("tel:+15550100");
    const auto second = platform::open_external_link("tel:+15550101");
    std::cerr.rdbuf(before);

    // The handler runs on its own time: wait for both links' marks, within a bound.
    auto both_marked = [&marker] {
        const std::string text =
            GetFileAttributesW(widen(marker).c_str()) != INVALID_FILE_ATTRIBUTES
                ? testing::read_file(marker)
                : std::string();
        return text.find("tel:+15550100") != std::string::npos &&
               text.find("tel:+15550101") != std::string::npos;
    };
    bool marked = false;
    for (int i = 0; i < 300 && !(marked = both_marked()); ++i) Sleep(100);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());

    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->message,
              "not a link for the default handler: file:///C:/windows/system32/cmd.exe");
    EXPECT_EQ(after_refusal, "");
    EXPECT_FALSE(first.has_value()) << first->message;
    EXPECT_FALSE(second.has_value()) << second->message;
    EXPECT_TRUE(marked) << "the tel: handler did not write both links into " << marker
                        << " within 30 s";
    const std::string log = said.str();
    const std::string fallback =
        "[shell] links open with this program's rights: the desktop shell cannot open them (";
    EXPECT_TRUE(log.empty() || (log.starts_with(fallback) && log.find('\n') == log.size() - 1))
        << log;
    std::printf("links under Wine: %s\n", log.empty() ? "through the desktop shell" : log.c_str());
}

TEST(GuiDesktopWin32, SecondLaunchLetsTheRunningProcessTakeTheForeground) {
    const std::string name = "TidewickInstanceTest-" + std::to_string(GetCurrentProcessId());
    std::vector<std::vector<std::string>> launches;
    auto first = platform::claim_single_instance(
        name, {}, [&launches](std::vector<std::string> args, std::string) {
            launches.push_back(std::move(args));
        });
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_FALSE(first.value().already_running);

    testing::TempFolder dir;
    const std::string report = dir.sub("report.txt");
    const std::string probe = testing::module_folder() + "\\instance_probe.exe";
    std::wstring command =
        widen(text::build_command_line(probe, {name, report, "--start-minimised"}));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(widen(probe).c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &process))
        << GetLastError();
    CloseHandle(process.hThread);
    // The second launch waits for this thread to take its message, so the loop runs meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT &&
           std::chrono::steady_clock::now() < deadline) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    const bool ended = WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    ASSERT_TRUE(ended) << "the second launch (instance_probe.exe) did not end within 30 s";

    EXPECT_EQ(testing::read_file(report),
              "already_running=1 running_process=" + std::to_string(GetCurrentProcessId()) +
                  " foreground_allowed=1");
    EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{{"--start-minimised"}}));
}

}  // namespace
}  // namespace tw
