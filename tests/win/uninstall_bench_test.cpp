// What the batch runner costs per program beyond the uninstaller itself: a fresh scan of an
// inventory of 2,000 entries, the choice of command and the events, against a bare launch and
// wait of the same program in the same run. Disabled by default; run it with
//   wine-run.sh win_tests.exe --gtest_also_run_disabled_tests --gtest_filter='*UninstallBench*'
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/win32/filesystem_win32.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/wide.h"
#include "inventory/scan.h"
#include "uninstall/batch.h"
#include "recording_sink.h"

namespace tw {
namespace {

using platform::win32::narrow;
using platform::win32::widen;
using Clock = std::chrono::steady_clock;

// The size is in bytes and includes the terminator, as REG_SZ data should: "Bench Co" has 8
// characters and is stored as 18 bytes.
void set_text(HKEY key, const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Sorts its own copy, so the caller's samples keep their order. With 15 samples it takes index 7,
// which has seven on either side; an even count would give the upper of the middle two. The vector
// must not be empty.
double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST(UninstallBench, DISABLED_RunnerOverheadPerProgram) {
    const std::wstring parent =
        L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    // The uninstaller: the test uninstaller with an empty script exits 0 at once.
    wchar_t self[MAX_PATH];
    std::wstring folder(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    folder = folder.substr(0, folder.find_last_of(L'\\'));
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // The process id in the name gives each running bench its own folder.
    const std::wstring app =
        std::wstring(temp) + L"tw-bench-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(app.c_str(), nullptr);
    ASSERT_TRUE(
        CopyFileW((folder + L"\\unins000.exe").c_str(), (app + L"\\unins000.exe").c_str(), FALSE));
    // Nothing is written, which makes the script empty. The handle allows no sharing, so it is
    // closed before the uninstaller has to open the file.
    HANDLE ini = CreateFileW((app + L"\\unins000.ini").c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, 0, nullptr);
    CloseHandle(ini);

    constexpr int kEntries = 2000;
    std::vector<std::wstring> names;
    for (int i = 0; i < kEntries; ++i) {
        // Counting from 10000 gives every name the same length, TwBench10000 to TwBench11999.
        names.push_back(L"TwBench" + std::to_wstring(10000 + i));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (parent + L"\\" + names.back()).c_str(), 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        set_text(key, L"DisplayName", L"Bench Program " + std::to_wstring(i));
        set_text(key, L"Publisher", L"Bench Co");
        set_text(key, L"UninstallString", L"\"" + app + L"\\unins000.exe\"");
        RegCloseKey(key);
    }

    platform::win32::Win32Registry registry;
    platform::win32::Win32Launcher launcher;
    testing::RecordingSink sink;
    platform::win32::Win32FileSystem files;
    // The last seam takes a duration and returns at once, so a pause requested through it adds
    // nothing to the timings.
    uninstall::BatchSeams seams{registry, launcher, files, sink, [](std::chrono::milliseconds) {}};
    // Picks entry 1000, TwBench11000, from the middle of the inventory. The prefix of the id names
    // the WOW64 view, matching the WOW6432Node path the entries were written to.
    const std::string id = "HKCU-WOW64\\" + narrow(parent) + "\\" + narrow(names[kEntries / 2]);
    platform::LaunchRequest bare;
    bare.program = narrow(app) + "\\unins000.exe";
    bare.args = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"};
    bare.window = platform::ChildWindow::None;

    constexpr int kRounds = 15;
    std::vector<double> batch_ms, bare_ms, scan_ms;
    // Each round times all three in turn, so a change in machine load falls on each of them rather
    // than on one series.
    for (int round = 0; round < kRounds; ++round) {
        auto t0 = Clock::now();
        ASSERT_EQ(launcher.run_and_wait(bare).kind, platform::LaunchResult::Kind::Exited);
        auto t1 = Clock::now();
        // The same id serves every round: the empty script names no registry entry to delete.
        ASSERT_TRUE(uninstall::run_uninstall_batch({id}, seams).ok());
        auto t2 = Clock::now();
        (void)inventory::scan_programs(registry, inventory::ShowSystem::Yes);
        // This separate scan shows how much of the batch time goes on scanning; it is not
        // subtracted from it.
        auto t3 = Clock::now();
        scan_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
        bare_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        batch_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    // 15 rounds of three events make 45; a batch that ended early or reported a failure
    // differently could change the count.
    EXPECT_EQ(sink.count(),
              static_cast<std::size_t>(kRounds * 3));  // running, uninstalled, finished

    for (const auto& name : names)
        RegDeleteTreeW(HKEY_CURRENT_USER, (parent + L"\\" + name).c_str());
    // The files go first because RemoveDirectoryW fails on a folder that still holds something.
    DeleteFileW((app + L"\\unins000.ini").c_str());
    DeleteFileW((app + L"\\unins000.exe").c_str());
    RemoveDirectoryW(app.c_str());

    // The overhead is the difference of two medians, not the median of the differences per round:
    // 30 ms against 20 ms would print 10 ms and a ratio of 1.50.
    const double batch = median_ms(batch_ms), launch = median_ms(bare_ms);
    std::printf(
        "per program (median of %d): batch runner %.1f ms, bare launch+wait %.1f ms, "
        "runner overhead %.1f ms, ratio %.2f; of which the fresh scan alone %.1f ms\n",
        kRounds, batch, launch, batch - launch, batch / launch, median_ms(scan_ms));
}

}  // namespace
}  // namespace tw
