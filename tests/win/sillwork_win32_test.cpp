// The tray library's Win32 pieces for real: the known folder, the atomic settings write,
// WinHTTP's refusal of plain http (the logon task has a file of its own). The Gui* tests need a
// display (run under Xvfb): a tray icon and its popup menu on the hidden window, the icon added
// again when the taskbar is made anew, a message box on the main thread, and layered
// translucency on a real window.
#include <winsock2.h>
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/app_files.h"
#include "platform/autostart.h"
#include "platform/http.h"
#include "platform/main_thread.h"
#include "platform/message_box.h"
#include "platform/native_window.h"
#include "platform/self_process.h"
#include "platform/tray.h"
#include "platform/win32/app_files_win32.h"
#include "platform/win32/tray_win32.h"
#include "platform/win32/wide.h"
#include "sillwork/updater.h"
#include "sillwork_doubles.h"
#include "temp_folder.h"

namespace tw {
namespace {

using platform::win32::narrow;
using platform::win32::widen;

constexpr std::size_t kBound = std::size_t{1} << 20;

TEST(SillworkWin32, SettingsLiveInTheRoamingKnownFolder) {
    platform::AppFiles& files = platform::system_app_files();
    const auto roaming = files.roaming_app_data();
    ASSERT_TRUE(roaming.has_value());
    EXPECT_TRUE(roaming->ends_with("\\AppData\\Roaming")) << *roaming;
    EXPECT_TRUE(std::filesystem::is_directory(widen(*roaming)));

    // A first start makes the folder and writes the defaults there.
    testing::FakeHost host;
    testing::FakeAutostart autostart;
    testing::FakeMessageBoxes boxes;
    testing::FakeUpdates updates;
    std::ostringstream log;
    sillwork::App app(host,
                      {files, autostart, platform::system_native_windows(), boxes, updates, log});
    sillwork::SillworkConfig config;
    config.settings_file_name = "tidewick-settings.json";
    ASSERT_FALSE(sillwork::init_sillwork(app, config).has_value());
    const std::string expected = *roaming + "\\app.example\\tidewick-settings.json";
    EXPECT_EQ(app.state()->settings_path, expected);
    EXPECT_EQ(files.read_text(expected, kBound).value(),
              "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}");
    std::filesystem::remove_all(std::filesystem::path(widen(*roaming + "\\app.example")));
}

TEST(SillworkWin32, ReplaceFileIsAtomicAndLeavesNoTemporaryFile) {
    testing::TempFolder dir;
    platform::AppFiles& files = platform::system_app_files();
    const std::string path = dir.sub("settings.json");
    ASSERT_FALSE(files.replace_file(path, "first").has_value());
    ASSERT_FALSE(files.replace_file(path, "second, longer").has_value());
    EXPECT_EQ(files.read_text(path, kBound).value(), "second, longer");

    // A file held open without delete sharing cannot be replaced: the old content stays whole
    // and the temporary file is gone.
    HANDLE held = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(files.replace_file(path, "third").has_value());
    CloseHandle(held);
    EXPECT_EQ(files.read_text(path, kBound).value(), "second, longer");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    // Reading: invalid UTF-8 and folders fail.
    std::ofstream(dir.path() / "bad.json", std::ios::binary) << "{\"a\": \"\xff\"}";
    EXPECT_FALSE(files.read_text(dir.sub("bad.json"), kBound).ok());
    EXPECT_FALSE(files.read_text(dir.text(), kBound).ok());
    EXPECT_FALSE(files.create_folders(dir.sub("a\\b\\c")).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));
}

// Below the anchor (the roaming folder in the program): a file over the bound is not read, and a
// second name of another file is neither read nor replaced. Links are made from Linux in the
// settings_cmd test: Wine makes no reparse points, and follows Unix links without showing them.
TEST(SillworkWin32, AnchoredFilesRefuseOversizeFilesAndSecondNames) {
    testing::TempFolder dir;
    platform::win32::AnchoredAppFiles files(dir.text());
    const std::string folder = dir.sub("Tidewick");
    const std::string path = folder + "\\s.json";
    ASSERT_FALSE(files.create_folders(folder).has_value());
    ASSERT_FALSE(files.replace_file(path, "{}").has_value());
    EXPECT_EQ(files.read_text(path, kBound).value(), "{}");

    ASSERT_FALSE(files.replace_file(path, std::string(kBound + 1, ' ')).has_value());
    const auto big = files.read_text(path, kBound);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), platform::file_too_large_reason(kBound));
    EXPECT_TRUE(files.read_text(path, kBound + 1).ok());

    const std::string victim = dir.sub("victim.json");
    std::ofstream(dir.path() / "victim.json", std::ios::binary) << "{\"secret\": 1}";
    ASSERT_TRUE(DeleteFileW(widen(path).c_str()));
    ASSERT_TRUE(CreateHardLinkW(widen(path).c_str(), widen(victim).c_str(), nullptr));
    const auto read = files.read_text(path, kBound);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().find("a second name of another file"), std::string::npos)
        << read.error();
    const auto replaced = files.replace_file(path, "{}");
    ASSERT_TRUE(replaced.has_value());
    EXPECT_NE(replaced->message.find("s.json is a second name"), std::string::npos)
        << replaced->message;
    std::ifstream kept(dir.path() / "victim.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{\"secret\": 1}");
    int entries = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(dir.path() / "Tidewick")) {
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "no temporary file is left";

    // A file where a folder of the path should be.
    std::ofstream(dir.path() / "plain-file", std::ios::binary) << "x";
    EXPECT_TRUE(files.create_folders(dir.sub("plain-file\\below")).has_value());
    EXPECT_TRUE(files.replace_file(dir.sub("plain-file\\s.json"), "{}").has_value());
}

TEST(SillworkWin32, WinHttpRefusesPlainHttpWithoutConnecting) {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    int length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    platform::HttpsClient& https = platform::system_https_client();
    for (const std::string& url :
         {"http://127.0.0.1:" + port + "/latest.json", "HTTP://127.0.0.1:" + port + "/",
          std::string("ftp://127.0.0.1/x")}) {
        const auto answer = https.get(url, 1024);
        ASSERT_FALSE(answer.ok()) << url;
        EXPECT_EQ(answer.error(), "refusing a non-HTTPS address: " + url);
    }
    // Nobody knocked.
    u_long non_blocking = 1;
    ioctlsocket(listener, FIONBIO, &non_blocking);
    EXPECT_EQ(accept(listener, nullptr, nullptr), INVALID_SOCKET);
    closesocket(listener);

    // An https address with nothing behind it is an error, not a hang or a crash.
    const auto closed = https.get("https://127.0.0.1:" + port + "/latest.json", 1024);
    EXPECT_FALSE(closed.ok());
    WSACleanup();
}

// Runs the message loop until `done` or ten seconds have passed.
void pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
}

platform::IconImage red_square() {
    platform::IconImage image{16, 16, {}};
    for (int i = 0; i < 16 * 16; ++i) image.rgba.insert(image.rgba.end(), {255, 0, 0, 255});
    return image;
}

TEST(GuiSillworkWin32, TrayIconClicksAndPopupMenuOnTheHiddenWindow) {
    auto tray = platform::make_system_tray();
    std::vector<platform::TrayEvent> events;
    std::vector<std::string> chosen;
    platform::TrayIconSpec spec;
    spec.id = "main-tray";
    spec.image = red_square();
    spec.tooltip = "Tidewick";
    spec.menu = {{platform::MenuItem::Kind::Item, "show", "Show Tidewick", true, false},
                 {platform::MenuItem::Kind::Separator, "", "", true, false},
                 {platform::MenuItem::Kind::Item, "version", "Version 0.1.7", false, false},
                 {platform::MenuItem::Kind::Item, "quit", "Quit", true, false}};
    spec.on_event = [&](const platform::TrayEvent& e) { events.push_back(e); };
    spec.on_menu = [&](const std::string& id) { chosen.push_back(id); };
    auto icon = tray->create(std::move(spec));
    ASSERT_TRUE(icon.ok()) << icon.error();
    EXPECT_EQ(tray->find("main-tray"), icon.value());

    HWND window = FindWindowW(platform::win32::kTrayWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
    SendMessageW(window, platform::win32::kTrayCallback, 1, WM_LBUTTONUP);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, platform::TrayEvent::Kind::Click);
    EXPECT_EQ(events[0].button, platform::MouseButton::Left);
    EXPECT_EQ(events[0].state, platform::ButtonState::Up);

    // The new menu replaces the old one; a right click opens it. Another thread finds the
    // popup and picks the last item with the keyboard (the greyed item is skipped).
    ASSERT_FALSE(
        icon.value()
            ->set_menu({{platform::MenuItem::Kind::Item, "show", "Show", true, false},
                        {platform::MenuItem::Kind::Check, "start-minimised", "Start Minimised",
                         true, true},
                        {platform::MenuItem::Kind::Item, "quit", "Quit & go", true, false}})
            .has_value());
    std::atomic<bool> saw_popup{false};
    std::thread picker([&] {
        for (int i = 0; i < 500; ++i) {
            HWND popup = FindWindowW(L"#32768", nullptr);
            if (popup != nullptr && IsWindowVisible(popup)) {
                saw_popup = true;
                for (int k = 0; k < 3; ++k) {
                    PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
                }
                PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
                return;
            }
            Sleep(20);
        }
    });
    PostMessageW(window, platform::win32::kTrayCallback, 1, WM_RBUTTONUP);
    pump_until([&] { return !chosen.empty(); });
    picker.join();
    EXPECT_TRUE(saw_popup);
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
    EXPECT_EQ(events.back().button, platform::MouseButton::Right);

    EXPECT_FALSE(icon.value()->set_visible(false).has_value());
}

TEST(GuiSillworkWin32, TrayIconComesBackWhenTheTaskbarIsMadeAnew) {
    auto tray = platform::make_system_tray();
    platform::TrayIconSpec spec;
    spec.id = "main-tray";
    spec.image = red_square();
    spec.tooltip = "Tidewick";
    auto icon = tray->create(std::move(spec));
    ASSERT_TRUE(icon.ok()) << icon.error();
    HWND window = FindWindowW(platform::win32::kTrayWindowClass, nullptr);
    ASSERT_NE(window, nullptr);
    // The notification area changes only an icon it holds.
    const auto in_the_tray = [window] {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window;
        data.uID = 1;
        data.uFlags = NIF_TIP;
        lstrcpynW(data.szTip, L"Tidewick", static_cast<int>(std::size(data.szTip)));
        return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    };
    const auto forget = [window] {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window;
        data.uID = 1;
        return Shell_NotifyIconW(NIM_DELETE, &data) != FALSE;
    };
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    ASSERT_NE(taskbar_created, 0u);
    ASSERT_TRUE(in_the_tray());

    // Explorer ends and takes the icon with it; the new Explorer announces its taskbar.
    ASSERT_TRUE(forget());
    ASSERT_FALSE(in_the_tray());
    SendMessageW(window, taskbar_created, 0, 0);
    EXPECT_TRUE(in_the_tray());

    // The notice without a restart leaves the icon shown, and known to be: hiding removes it.
    SendMessageW(window, taskbar_created, 0, 0);
    EXPECT_TRUE(in_the_tray());
    ASSERT_FALSE(icon.value()->set_visible(false).has_value());
    ASSERT_FALSE(in_the_tray());

    // A hidden icon stays hidden; shown again, it is there.
    SendMessageW(window, taskbar_created, 0, 0);
    EXPECT_FALSE(in_the_tray());
    ASSERT_FALSE(icon.value()->set_visible(true).has_value());
    EXPECT_TRUE(in_the_tray());
    EXPECT_FALSE(icon.value()->set_visible(false).has_value());
}

// A host whose main thread is the test's message loop.
class LoopHost final : public sillwork::Host {
  public:
    explicit LoopHost(platform::MainThread& loop) : loop_(loop) {}
    std::shared_ptr<sillwork::Window> window(std::string_view) override { return nullptr; }
    std::vector<std::shared_ptr<sillwork::Window>> windows() override { return {}; }
    void broadcast(std::string_view, const nlohmann::ordered_json&) override {}
    bool post_to_main(std::function<void()> work) override { return loop_.post(std::move(work)); }
    std::string version() const override { return "0.1.7"; }
    std::string product_name() const override { return "Tidewick"; }
    std::string identifier() const override { return "app.example"; }
    std::optional<platform::IconImage> default_icon() const override { return std::nullopt; }
    platform::TrayFacility& tray() override { return *tray_; }
    void exit(int status) override { loop_.quit(status); }

  private:
    platform::MainThread& loop_;
    std::unique_ptr<platform::TrayFacility> tray_ = platform::make_system_tray();
};

TEST(GuiSillworkWin32, MessageBoxRunsOnTheMainThreadAndIsNotAwaited) {
    auto loop = platform::make_main_thread();
    ASSERT_NE(loop, nullptr);
    LoopHost host(*loop);
    testing::MemoryAppFiles files;
    testing::FakeAutostart autostart;
    testing::FakeUpdates updates;
    std::ostringstream log;
    sillwork::App app(host, {files, autostart, platform::system_native_windows(),
                             platform::system_message_boxes(), updates, log});
    const DWORD main_thread = GetCurrentThreadId();
    const std::wstring title = L"Tidewick \u2014 Up to Date";

    std::atomic<DWORD> box_thread{0};
    std::atomic<bool> returned_while_open{false};
    std::atomic<bool> has_ok{false}, has_cancel{true};
    std::thread worker([&] {
        sillwork::show_message_dialog(app, narrow(title),
                                      "You're running the latest version (0.1.7).");
        // Up means shown: the box takes its title while it is still setting up its buttons.
        HWND box = nullptr;
        for (int i = 0; i < 500 && box == nullptr; ++i) {
            box = FindWindowW(L"#32770", title.c_str());
            if (box != nullptr && !IsWindowVisible(box)) box = nullptr;
            if (box == nullptr) Sleep(20);
        }
        if (box == nullptr) {
            loop->post([&] { loop->quit(1); });
            return;
        }
        returned_while_open = true;  // this thread got here while the box is up
        box_thread = GetWindowThreadProcessId(box, nullptr);
        has_ok = GetDlgItem(box, IDOK) != nullptr;
        has_cancel = GetDlgItem(box, IDCANCEL) != nullptr;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        // Ends the loop once the box's closure has returned.
        loop->post([&] { loop->quit(0); });
    });
    EXPECT_EQ(loop->run(), 0);
    worker.join();
    EXPECT_TRUE(returned_while_open);
    EXPECT_EQ(box_thread.load(), main_thread);
    EXPECT_TRUE(has_ok);
    EXPECT_FALSE(has_cancel);
}

TEST(GuiSillworkWin32, LayeredStyleFollowsTheOpacity) {
    HWND window = CreateWindowExW(0, L"STATIC", L"main", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    const auto handle = reinterpret_cast<platform::NativeHandle>(window);
    platform::NativeWindows& native = platform::system_native_windows();
    const auto layered = [&] {
        return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED) != 0;
    };

    EXPECT_FALSE(layered());
    ASSERT_TRUE(native.set_alpha(handle, 128));
    EXPECT_TRUE(layered());
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(window, nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 128);
    EXPECT_EQ(flags & LWA_ALPHA, static_cast<DWORD>(LWA_ALPHA));
    ASSERT_TRUE(native.set_alpha(handle, 255));
    EXPECT_FALSE(layered());
    EXPECT_FALSE(native.set_alpha(0, 128));

    ShowWindow(window, SW_SHOWMINIMIZED);
    native.restore_and_raise(handle);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_TRUE(IsWindowVisible(window));
    native.hide(handle);
    EXPECT_FALSE(IsWindowVisible(window));
    DestroyWindow(window);
}

}  // namespace
}  // namespace tw
