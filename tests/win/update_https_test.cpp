// The update service over real HTTPS under Wine: WinHTTP against a local server whose test
// certificate authority the test adds to the user's root store. Runs only when
// update_https_test.py starts it with the server's details in the environment; otherwise it is
// skipped.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/dispatcher.h"
#include "command_call.h"
#include "fake_launcher.h"
#include "memory_registry.h"
#include "recording_sink.h"
#include "platform/folder_security.h"
#include "platform/held_file.h"
#include "platform/http.h"
#include "platform/win32/wide.h"
#include "sillwork/minisign.h"
#include "sillwork/release.h"
#include "sillwork/update_folder.h"
#include "sillwork_doubles.h"
#include "win_files.h"

namespace tw {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Trusts the test authority (DER, Base64) for this user, as an administrator would.
bool trust_authority(const std::string& der_base64) {
    const std::optional<std::string> der = sillwork::base64_decode(der_base64);
    if (!der) return false;
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) return false;
    const BOOL added = CertAddEncodedCertificateToStore(
        store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der->data()),
        static_cast<DWORD>(der->size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return added != 0;
}

TEST(HttpsUpdate, DownloadsVerifiesAndStartsOnlyAGoodRelease) {
    const std::string base = env("TIDEWICK_TEST_HTTPS_BASE");
    if (base.empty()) GTEST_SKIP() << "run by update_https_test.py";
    platform::HttpsClient& https = platform::system_https_client();
    ASSERT_TRUE(trust_authority(env("TIDEWICK_TEST_CA_DER")));

    // The raw client: status codes and the size limit.
    EXPECT_EQ(https.get(base + "/missing", 1024).error(),
              "the server answered 404 for " + base + "/missing");
    EXPECT_FALSE(https.get(base + "/releases/latest/download/latest.json", 10).ok());

    struct Run {
        std::vector<std::pair<std::string, std::vector<std::string>>> started;
        std::vector<DWORD> write_errors;  // opening the installer for writing, as it starts
        std::string at_start;             // the installer's bytes as it starts
        int ended = 0;
    };
    platform::PrivateFiles& files = platform::system_private_files();
    const auto service_for = [&](const std::string& path, Run& run) {
        return std::make_unique<sillwork::ReleaseUpdateService>(
            sillwork::UpdateConfig{base + path, env("TIDEWICK_TEST_PUBLIC_KEY"), "passive"},
            "0.1.7",
            sillwork::ReleaseSeams{
                https, files,
                [&files] {
                    return sillwork::fresh_update_folder(
                        files, platform::system_folder_permissions(), "Tidewick");
                },
                [&run](const std::string& program, const std::vector<std::string>& args) {
                    run.started.emplace_back(program, args);
                    HANDLE writer =
                        CreateFileW(platform::win32::widen(program).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
                    run.write_errors.push_back(writer == INVALID_HANDLE_VALUE ? GetLastError()
                                                                              : ERROR_SUCCESS);
                    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
                    run.at_start = testing::read_file(program);
                    return std::optional<Error>();
                },
                [&run] { ++run.ended; }});
    };

    Run good;
    auto service = service_for("/releases/latest/download/latest.json", good);
    auto checker = std::move(service->checker().value());
    const auto found = checker->check();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value(), std::optional<std::string>("0.1.8"));
    const auto installed = checker->download_and_install();
    EXPECT_FALSE(installed.has_value()) << installed->message;
    ASSERT_EQ(good.started.size(), 1u);
    EXPECT_EQ(good.started[0].second, (std::vector<std::string>{"/P", "/R"}));
    // Stored under a fixed name in a fresh folder of the updates folder in ProgramData, and held
    // while it was started.
    const std::string stored = good.started[0].first;
    const std::string updates = files.program_data().value_or("?") + "\\Tidewick\\updates\\";
    EXPECT_EQ(stored.rfind(updates, 0), 0u) << stored;
    EXPECT_TRUE(stored.ends_with("\\tidewick-setup.exe")) << stored;
    EXPECT_EQ(good.write_errors, std::vector<DWORD>{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(good.at_start, env("TIDEWICK_TEST_PAYLOAD"));
    EXPECT_TRUE(DeleteFileW(platform::win32::widen(stored).c_str()));

    // The same manifest, but the server hands out other bytes: nothing is stored or started.
    Run tampered;
    auto bad = service_for("/tampered/latest.json", tampered);
    auto bad_checker = std::move(bad->checker().value());
    ASSERT_TRUE(bad_checker->check().ok());
    EXPECT_EQ(bad_checker->download_and_install()->message,
              "the signature does not match the downloaded file");
    EXPECT_TRUE(tampered.started.empty());

    // A genuine older installer offered as 9.9.9: its signed comment names its real version.
    Run rollback;
    auto lying = service_for("/rollback/latest.json", rollback);
    auto lying_checker = std::move(lying->checker().value());
    ASSERT_EQ(lying_checker->check().value(), std::optional<std::string>("9.9.9"));
    EXPECT_EQ(lying_checker->download_and_install()->message,
              "the signature is for version 0.1.6, but the release manifest offers it as 9.9.9");
    EXPECT_TRUE(rollback.started.empty());

    // The same release signed with another key: refused before anything is stored.
    Run other_key;
    auto foreign = service_for("/otherkey/latest.json", other_key);
    auto foreign_checker = std::move(foreign->checker().value());
    ASSERT_EQ(foreign_checker->check().value(), std::optional<std::string>("0.1.8"));
    EXPECT_EQ(foreign_checker->download_and_install()->message,
              "the signature was made with another key than the update public key");
    EXPECT_TRUE(other_key.started.empty());

    // The same content behind a certificate of an authority nobody trusts is refused.
    const auto untrusted = https.get(env("TIDEWICK_TEST_UNTRUSTED_BASE") + "/setup.exe", 1024);
    ASSERT_FALSE(untrusted.ok());
    // A server that answered with a bad certificate was reached: that is not told as no network.
    EXPECT_FALSE(platform::is_unreachable_error(untrusted.error())) << untrusted.error();
}

// Nothing listens on the port: the error says the server could not be reached, so that the
// update check can say so in plain words; the WinHTTP detail follows for the log.
TEST(HttpsUpdate, AServerNobodyListensOnIsUnreachable) {
    std::unique_ptr<platform::HttpsClient> https = platform::make_https_client();
    const Result<std::string> answer = https->get("https://127.0.0.1:1/manifest.json", 1024);
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(platform::is_unreachable_error(answer.error())) << answer.error();
    EXPECT_NE(answer.error().find("(WinHTTP error 120"), std::string::npos) << answer.error();
}

// A request to a server that never answers ends once the client is cancelled, as at Quit, and
// the client makes no request after that.
TEST(HttpsUpdate, CancelEndsARequestToAServerThatNeverAnswers) {
    const std::string hung = env("TIDEWICK_TEST_HUNG_URL");
    if (hung.empty()) GTEST_SKIP() << "run by update_https_test.py";
    std::unique_ptr<platform::HttpsClient> https = platform::make_https_client();

    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<std::string>> answer;
    };
    auto outcome = std::make_shared<Outcome>();
    platform::HttpsClient* client = https.get();
    std::thread([outcome, client, hung] {
        Result<std::string> answer = client->get(hung, 1024);
        std::lock_guard lock(outcome->mutex);
        outcome->answer = std::move(answer);
        outcome->done.notify_all();
    }).detach();
    // Time to connect and be left waiting; a cancel that came sooner must work as well.
    Sleep(1500);
    const auto cancelled_at = std::chrono::steady_clock::now();
    https->cancel_all();
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done.wait_for(lock, std::chrono::seconds(60),
                                [&] { return outcome->answer.has_value(); })) {
        // The thread still uses the client: it is left to the process's end.
        (void)https.release();
        FAIL() << "the cancelled request to " << hung << " never returned";
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - cancelled_at);
    std::printf("the request ended %lld ms after the cancel\n",
                static_cast<long long>(took.count()));
    ASSERT_FALSE(outcome->answer->ok());
    EXPECT_EQ(outcome->answer->error(), "the request was cancelled: the program is quitting");
    EXPECT_EQ(https->get(hung, 1024).error(), "the request was cancelled: the program is quitting");
}

// An uninstall batch and an update over real HTTPS exclude each other: the update found while
// a batch runs waits for it before it downloads, and a batch asked for while the update
// installs is refused with the text the page shows.
TEST(HttpsUpdate, ABatchAndAnUpdateTakeTurns) {
    const std::string base = env("TIDEWICK_TEST_HTTPS_BASE");
    if (base.empty()) GTEST_SKIP() << "run by update_https_test.py";
    ASSERT_TRUE(trust_authority(env("TIDEWICK_TEST_CA_DER")));
    platform::PrivateFiles& files = platform::system_private_files();

    // The program's commands, with one program whose uninstaller runs until released.
    testing::MemoryRegistry reg;
    auto& key = reg.key(platform::RootKey::LocalMachine,
                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Slow");
    key.values["DisplayName"] = testing::MemoryRegistry::sz("Slow");
    key.values["UninstallString"] = testing::MemoryRegistry::sz("C:\\Windows\\slow-u.exe");
    testing::FakeLauncher launcher;
    launcher.add_file("C:\\Windows\\slow-u.exe");
    std::atomic<bool> uninstalling{false}, release{false};
    launcher.on_launch = [&](const platform::LaunchRequest&) {
        uninstalling = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!release && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return testing::FakeLauncher::exited(0);
    };
    platform::Seams os{reg, launcher.files, launcher};
    testing::RecordingSink sink;
    TaskRunner tasks;
    const std::string ids =
        R"({"ids": ["HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Slow"]})";

    // The tray library over the real update service; its installer start answers a batch
    // asked for at that moment.
    testing::FakeHost host;
    testing::MemoryAppFiles app_files;
    testing::FakeAutostart autostart;
    testing::FakeNativeWindows native;
    testing::FakeMessageBoxes boxes;
    std::ostringstream log;
    std::atomic<int> installers{0}, quits{0};
    std::optional<testing::CallRecord> during_install;
    std::unique_ptr<app::ProgramCommands> commands;
    sillwork::ReleaseUpdateService service(
        sillwork::UpdateConfig{base + "/releases/latest/download/latest.json",
                               env("TIDEWICK_TEST_PUBLIC_KEY"), "passive"},
        "0.1.7",
        sillwork::ReleaseSeams{platform::system_https_client(), files,
                               [&files] {
                                   return sillwork::fresh_update_folder(
                                       files, platform::system_folder_permissions(), "Tidewick");
                               },
                               [&](const std::string& program, const std::vector<std::string>&) {
                                   ++installers;
                                   during_install =
                                       testing::call_command(*commands, "uninstall_selected", ids);
                                   (void)DeleteFileW(platform::win32::widen(program).c_str());
                                   return std::optional<Error>();
                               },
                               [&quits] { ++quits; }});
    sillwork::App app(host, sillwork::Services{app_files, autostart, native, boxes, service, log});
    auto config = testing::SillworkRig::program_config();
    config.wait_report_interval = std::chrono::milliseconds(50);
    ASSERT_FALSE(sillwork::init_sillwork(app, config).has_value());
    commands = std::make_unique<app::ProgramCommands>(
        os, sink, tasks, std::make_shared<size::SizeProbeGate>(), app::ProbeFolders::Listed,
        &app.install_gate());

    auto batch = testing::call_command(*commands, "uninstall_selected", ids);
    ASSERT_TRUE(batch.handled);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!uninstalling) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the uninstaller never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::thread check([&] { sillwork::check_for_updates(app, false); });
    const auto waiting = [&] {
        for (const auto& e : host.events()) {
            if (e["payload"]["status"] == "waiting") return true;
        }
        return false;
    };
    while (!waiting()) {
        if (std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(waiting()) << "the update never said it waits for the batch";
    EXPECT_EQ(installers, 0);  // not while the batch runs
    release = true;
    check.join();
    tasks.wait_all();
    EXPECT_EQ(installers, 1);
    EXPECT_EQ(quits, 1);
    ASSERT_TRUE(during_install.has_value());
    EXPECT_EQ(during_install->answers, 1);
    EXPECT_EQ(during_install->error, "An update is being installed; try again in a moment");
    EXPECT_EQ(launcher.launches.size(), 1u);  // the refused batch ran nothing
    EXPECT_NE(log.str().find("[updater] waiting for the running uninstall to end before "
                             "installing"),
              std::string::npos)
        << log.str();
}

}  // namespace
}  // namespace tw
