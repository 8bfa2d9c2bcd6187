// The update service over real HTTPS under Wine: WinHTTP against a local server whose test
// certificate authority the test adds to the user's root store. Runs only when
// update_https_test.py starts it with the server's details in the environment; otherwise it is
// skipped.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/folder_security.h"
#include "platform/held_file.h"
#include "platform/http.h"
#include "platform/win32/wide.h"
#include "sillwork/minisign.h"
#include "sillwork/release.h"
#include "sillwork/update_folder.h"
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
    EXPECT_FALSE(untrusted.ok());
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

}  // namespace
}  // namespace tw
