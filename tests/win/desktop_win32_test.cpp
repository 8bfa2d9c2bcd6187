// The single-instance guard across two processes (needs a display: run under Xvfb with the
// other Gui* tests): a second launch finds the running instance's process, lets it take the
// foreground, and hands over its arguments.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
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
