// What keeps an uninstall batch from removing the wrong thing, on real files, keys and processes
// under Wine: misread commands keep their entries, the commands meant really run, a borrowed
// product code is not used, the visible twin is removed by its own command, a scan of a key that
// vanishes ends, and a second batch is refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "inventory/scan.h"
#include "platform/win32/filesystem_win32.h"
#include "platform/win32/process_win32.h"
#include "platform/win32/registry_win32.h"
#include "platform/win32/wide.h"
#include "bounded_wait.h"
#include "recording_sink.h"
#include "temp_folder.h"
#include "uninstall/batch.h"
#include "win_files.h"

namespace tw {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kUser = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string kMachine = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

using testing::module_folder;
using testing::read_file;
using testing::write_file;

// A copy of the scriptable test uninstaller that logs its arguments to `folder`\log.txt.
std::string install_uninstaller(const std::string& folder, const std::string& extra = "") {
    std::filesystem::create_directories(std::filesystem::path(widen(folder)));
    const std::string exe = folder + "\\unins000.exe";
    EXPECT_TRUE(
        CopyFileW(widen(module_folder() + "\\unins000.exe").c_str(), widen(exe).c_str(), FALSE));
    write_file(folder + "\\unins000.ini", "log=" + folder + "\\log.txt\n" + extra);
    return exe;
}

// The ini lines that make the test uninstaller delete the entry `id` (HKCU or HKLM), as a real
// one does.
std::string removes_entry(const std::string& id) {
    return "registry_root=" + id.substr(0, 4) + "\nregistry_key=" + id.substr(5) + "\n";
}

HKEY root_of(const std::string& id) {
    return id.starts_with("HKLM") ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}
std::wstring subkey_of(const std::string& id) {
    return kUninstall + L"\\" + widen(id.substr(id.rfind('\\') + 1));
}

// An Uninstall entry; removed again when the test ends.
class Entry {
  public:
    Entry(std::string id, const std::string& name) : id_(std::move(id)) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root_of(id_), subkey_of(id_).c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        set("DisplayName", name);
    }
    ~Entry() { RegDeleteTreeW(root_of(id_), subkey_of(id_).c_str()); }
    void set(const std::string& name, const std::string& value, DWORD type = REG_SZ) {
        const std::wstring data = widen(value);
        RegSetKeyValueW(root_of(id_), subkey_of(id_).c_str(), widen(name).c_str(), type,
                        data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    void set_dword(const std::string& name, DWORD value) {
        RegSetKeyValueW(root_of(id_), subkey_of(id_).c_str(), widen(name).c_str(), REG_DWORD,
                        &value, sizeof value);
    }
    bool exists() const {
        HKEY key = nullptr;
        const bool open =
            RegOpenKeyExW(root_of(id_), subkey_of(id_).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (open) RegCloseKey(key);
        return open;
    }
    const std::string& id() const { return id_; }

  private:
    std::string id_;
};

struct RealBatch {
    platform::win32::Win32Registry registry;
    platform::win32::Win32FileSystem files;
    platform::win32::Win32Launcher launcher;
    testing::RecordingSink sink;
    std::vector<std::string> finals;  // "status|message" of every final event

    RealBatch() {
        sink.on_event = [this](std::string_view event, const nlohmann::ordered_json& payload) {
            if (event != uninstall::kProgressEvent) return;
            const std::string status = payload["status"];
            if (status != "running") finals.push_back(status + "|" + payload["message"].dump());
        };
    }
    Result<std::monostate> run(const std::vector<std::string>& ids) {
        uninstall::BatchSeams seams{registry, launcher, files, sink,
                                    [](std::chrono::milliseconds) {}};
        std::string what = "the uninstall batch of";
        for (const auto& id : ids) what += " " + id;
        return testing::within(testing::kProgramBound, what,
                               [&] { return uninstall::run_uninstall_batch(ids, seams); });
    }
};

// Every misread form keeps the entry of the program whose uninstaller is on disk.
TEST(UninstallGuard, MisreadCommandsKeepTheEntry) {
    testing::TempFolder temp("tw-misread-");
    const std::string dir = temp.sub("App");
    const std::string exe = install_uninstaller(dir);
    std::string long_dir = dir;
    while (long_dir.size() < 280) long_dir += "\\" + std::string(40, 'd');
    const std::string long_exe = install_uninstaller(long_dir);
    const struct {
        const char* subkey;
        std::string command;
        DWORD type = REG_SZ;
    } forms[] = {
        {"TwMisreadGlued", "\"" + exe + "\"x /S"},
        {"TwMisreadUnset", "%TW_NO_SUCH_VARIABLE%\\App\\unins000.exe", REG_EXPAND_SZ},
        {"TwMisreadComma", exe + ",1"},
        {"TwMisreadInvalid", dir + "\\un<ins>000.exe"},
        {"TwMisreadLong", "\"" + long_exe + "\""},
        {"TwMisreadRunDll",
         "RunDll32 C:\\PROGRA~1\\TwNoSuch\\Ctor.dll,LaunchSetup \"" + exe + "\" -removeonly"},
    };
    std::vector<std::unique_ptr<Entry>> entries;
    std::vector<std::string> ids;
    for (const auto& form : forms) {
        entries.push_back(std::make_unique<Entry>(kUser + form.subkey, form.subkey));
        entries.back()->set("UninstallString", form.command, form.type);
        ids.push_back(entries.back()->id());
    }
    RealBatch batch;
    ASSERT_TRUE(batch.run(ids).ok());
    ASSERT_EQ(batch.finals.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(forms[i].command);
        EXPECT_TRUE(entries[i]->exists()) << batch.finals[i];
        EXPECT_EQ(batch.finals[i].find("leftover"), std::string::npos) << batch.finals[i];
    }
    // The misread forms never started the uninstaller beside them.
    EXPECT_EQ(read_file(dir + "\\log.txt"), "");
    std::cout << "long path: " << batch.finals[4] << "\n";
}

// The command meant runs: an expandable path, the earliest extension (a batch file, also one
// written with a trailing dot), and the uninstall command behind a stale quiet command.
TEST(UninstallGuard, TheMeantUninstallersRun) {
    wchar_t program_files[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"ProgramFiles", program_files, MAX_PATH), 0u);
    const std::string expand_dir = narrow(program_files) + "\\TwExpandApp";
    install_uninstaller(expand_dir, removes_entry(kUser + "TwExpand"));
    testing::TempFolder temp("tw-meant-");
    const std::string bat_dir = temp.sub("Bat");
    std::filesystem::create_directories(std::filesystem::path(widen(bat_dir)));
    // Each uninstaller deletes its own entry, as a real one does.
    const std::string reg_delete = "reg delete \"HKCU\\" + std::string(kUser.substr(5));
    write_file(bat_dir + "\\uninst.bat",
               "@echo off\r\n>\"%~dp0ran.txt\" echo [%1]\r\n" + reg_delete + "TwBat\" /f >nul\r\n");
    write_file(bat_dir + "\\app.exe", "not a program");
    write_file(bat_dir + "\\remove.bat",
               "@echo off\r\n>\"%~dp0dot.txt\" echo dot\r\n" + reg_delete + "TwDot\" /f >nul\r\n");
    const std::string fallback_exe =
        install_uninstaller(temp.sub("Fallback"), removes_entry(kUser + "TwStale"));

    Entry expand(kUser + "TwExpand", "Tw Expand");
    expand.set("UninstallString", "%ProgramFiles%\\TwExpandApp\\unins000.exe", REG_EXPAND_SZ);
    Entry bat(kUser + "TwBat", "Tw Bat");
    bat.set("UninstallString", bat_dir + "\\uninst.bat " + bat_dir + "\\app.exe");
    Entry dot(kUser + "TwDot", "Tw Dot");
    dot.set("UninstallString", "\"" + bat_dir + "\\remove.bat.\"");
    Entry stale(kUser + "TwStale", "Tw Stale");
    stale.set("QuietUninstallString", "\"C:\\TwGone\\uninstall.exe\" /quiet");
    stale.set("UninstallString", "\"" + fallback_exe + "\"");

    RealBatch batch;
    ASSERT_TRUE(batch.run({expand.id(), bat.id(), dot.id(), stale.id()}).ok());
    for (const auto& line : batch.finals) {
        EXPECT_EQ(line, "uninstalled|\"Uninstalled successfully\"");
    }
    EXPECT_NE(read_file(expand_dir + "\\log.txt").find("original arg /VERYSILENT"),
              std::string::npos);
    EXPECT_EQ(read_file(bat_dir + "\\ran.txt"), "[" + bat_dir + "\\app.exe]\r\n");
    EXPECT_EQ(read_file(bat_dir + "\\dot.txt"), "dot\r\n");
    EXPECT_NE(read_file(temp.sub("Fallback") + "\\log.txt").find("original arg /VERYSILENT"),
              std::string::npos);
    std::filesystem::remove_all(std::filesystem::path(widen(expand_dir)));
}

// A hidden entry and a visible one with the same name, publisher and version: the visible one is
// removed by its own uninstaller.
TEST(UninstallGuard, TheVisibleTwinIsRemovedByItsOwnCommand) {
    testing::TempFolder temp("tw-twin-");
    const std::string hidden_exe = install_uninstaller(temp.sub("Hidden"));
    const std::string visible_exe =
        install_uninstaller(temp.sub("Visible"), removes_entry(kUser + "TwTwinVisible"));
    Entry hidden(kMachine + "TwTwinHidden", "Tw Twin");
    hidden.set_dword("SystemComponent", 1);
    hidden.set("UninstallString", "\"" + hidden_exe + "\"");
    Entry visible(kUser + "TwTwinVisible", "Tw Twin");
    visible.set("UninstallString", "\"" + visible_exe + "\"");
    RealBatch batch;
    ASSERT_TRUE(batch.run({visible.id()}).ok());
    ASSERT_EQ(batch.finals.size(), 1u);
    EXPECT_EQ(batch.finals[0], "uninstalled|\"Uninstalled successfully\"");
    EXPECT_NE(read_file(temp.sub("Visible") + "\\log.txt").find("original start"),
              std::string::npos);
    EXPECT_EQ(read_file(temp.sub("Hidden") + "\\log.txt"), "");
}

// The real registry, with the current user's Uninstall key moved to a scratch key that is
// deleted as soon as its second subkey is asked for.
class VanishingRegistry final : public platform::Registry {
  public:
    explicit VanishingRegistry(std::wstring scratch) : scratch_(std::move(scratch)) {}
    platform::RegStatus open_key(platform::RootKey root, std::string_view path,
                                 platform::RegKey& out) override {
        if (root != platform::RootKey::CurrentUser || widen(path) != kUninstall) {
            return ERROR_FILE_NOT_FOUND;
        }
        return real_.open_key(root, narrow(scratch_), out);
    }
    platform::RegStatus open_subkey(platform::RegKey parent, std::u16string_view name,
                                    platform::RegKey& out) override {
        return real_.open_subkey(parent, name, out);
    }
    platform::RegStatus enum_subkey(platform::RegKey key, std::uint32_t index,
                                    std::u16string& name) override {
        ++calls;
        if (index == 1) RegDeleteTreeW(HKEY_CURRENT_USER, scratch_.c_str());
        last = real_.enum_subkey(key, index, name);
        return last;
    }
    platform::RegStatus query_value(platform::RegKey key, std::string_view value_name,
                                    std::uint32_t& type, std::uint8_t* data,
                                    std::uint32_t& size) override {
        return real_.query_value(key, value_name, type, data, size);
    }
    void close_key(platform::RegKey key) override { real_.close_key(key); }
    platform::RegStatus subkey_count(platform::RegKey key, std::uint32_t& count) override {
        // As if the count could not be had: only the errors end the enumeration.
        (void)key;
        (void)count;
        return ERROR_ACCESS_DENIED;
    }
    std::atomic<long long> calls{0};
    platform::RegStatus last = 0;

  private:
    std::wstring scratch_;
    platform::win32::Win32Registry real_;
};

TEST(UninstallGuard, AScanOfAVanishingKeyEnds) {
    const std::wstring scratch = L"Software\\TidewickTest\\Vanishing";
    for (int i = 0; i < 5; ++i) {
        const std::wstring sub = scratch + L"\\Entry" + std::to_wstring(i);
        const std::wstring name = L"Vanishing " + std::to_wstring(i);
        RegSetKeyValueW(HKEY_CURRENT_USER, sub.c_str(), L"DisplayName", REG_SZ, name.c_str(),
                        static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    }
    VanishingRegistry registry(scratch);
    std::atomic<bool> done{false};
    std::vector<inventory::Program> programs;
    std::thread scan([&] {
        programs = inventory::scan_programs(registry, inventory::ShowSystem::Yes);
        done = true;
    });
    for (int i = 0; i < 300 && !done; ++i) Sleep(100);
    ASSERT_TRUE(done.load()) << "scan still running after 30 s, " << registry.calls.load()
                             << " enumeration calls, last status " << registry.last;
    scan.join();
    std::cout << "enumeration calls: " << registry.calls.load() << ", last status " << registry.last
              << ", programs " << programs.size() << "\n";
    EXPECT_LT(registry.calls.load(), 10);
    EXPECT_EQ(registry.last, ERROR_KEY_DELETED);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TidewickTest");
}

// While a batch runs, a second one is refused: in this process, and through the machine-wide
// mutex that another process would meet.
TEST(UninstallGuard, ASecondBatchIsRefused) {
    testing::TempFolder temp("tw-second-");
    const std::string exe = install_uninstaller(temp.sub("Slow"), "delay_ms=3000\n");
    Entry slow(kUser + "TwSlow", "Tw Slow");
    slow.set("UninstallString", "\"" + exe + "\"");

    RealBatch first;
    std::optional<Result<std::monostate>> first_result;
    std::thread runner([&] { first_result = first.run({slow.id()}); });
    // The second batch must come while the first one runs its uninstaller.
    const auto deadline = std::chrono::steady_clock::now() + testing::kProgramBound;
    while (read_file(temp.sub("Slow") + "\\log.txt").empty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            testing::wait_expired("the wait for the first batch's uninstaller to start",
                                  testing::kProgramBound);
        }
        Sleep(100);
    }
    RealBatch second;
    const auto refused = second.run({slow.id()});
    runner.join();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Another uninstall batch is already running on this computer");
    EXPECT_TRUE(second.finals.empty());
    ASSERT_TRUE(first_result.has_value() && first_result->ok());

    // The machine-wide claim held elsewhere (here by another thread, as another process would
    // hold it).
    std::atomic<int> phase{0};
    std::thread holder([&] {
        std::string why;
        auto claim = platform::win32::Win32Launcher().claim_batch(why);
        phase = claim != nullptr ? 1 : 3;
        while (phase == 1) Sleep(10);
    });
    while (phase == 0) Sleep(10);
    ASSERT_EQ(phase, 1) << "the holder could not claim the batch";
    RealBatch third;
    const auto held = third.run({slow.id()});
    phase = 2;
    holder.join();
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error(), "Another uninstall batch is already running on this computer");
    // Let go of, it can be claimed again.
    std::string why;
    EXPECT_NE(platform::win32::Win32Launcher().claim_batch(why), nullptr) << why;
}

// Someone else's mutex under the name the machine-wide guard once had (default security, as any
// program makes it) is not ours: the batch runs. Under Wine, which has no private namespaces, the
// guard falls back to that very name and must tell the object apart by its owner.
TEST(UninstallGuard, AMutexOfSomeoneElseUnderTheOldNameStopsNothing) {
    testing::TempFolder temp("tw-squatted-");
    const std::string exe =
        install_uninstaller(temp.sub("Squatted"), removes_entry(kUser + "TwSquatted"));
    Entry entry(kUser + "TwSquatted", "Tw Squatted");
    entry.set("UninstallString", "\"" + exe + "\"");
    HANDLE squatter = CreateMutexW(nullptr, TRUE, L"Global\\TidewickUninstallBatch");
    ASSERT_NE(squatter, nullptr);
    RealBatch batch;
    const auto ran = batch.run({entry.id()});
    ReleaseMutex(squatter);
    CloseHandle(squatter);
    ASSERT_TRUE(ran.ok()) << ran.error();
    ASSERT_EQ(batch.finals.size(), 1u);
    EXPECT_EQ(batch.finals[0].rfind("uninstalled|", 0), 0u) << batch.finals[0];
    EXPECT_NE(read_file(temp.sub("Squatted") + "\\log.txt").find("start"), std::string::npos);
}

// A helper that leaves the watched job (as some uninstallers start their cleanup) may do so.
TEST(UninstallGuard, HelpersMayBreakAwayFromTheJob) {
    platform::win32::Win32Launcher launcher;
    platform::LaunchRequest request;
    testing::TempFolder temp("tw-breakaway-");
    const std::string exe = install_uninstaller(temp.sub("Away"), "breakaway_child=1\n");
    request.program = exe;
    const auto result = testing::within(testing::kProgramBound, "the program " + exe,
                                        [&] { return launcher.run_and_wait(request); });
    EXPECT_EQ(result.kind, platform::LaunchResult::Kind::Exited);
    const std::string log = read_file(temp.sub("Away") + "\\log.txt");
    EXPECT_NE(log.find("breakaway ok"), std::string::npos) << log;
}

}  // namespace
}  // namespace tw
