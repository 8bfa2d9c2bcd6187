// The update service over real HTTPS under Wine: WinHTTP against a local server whose test
// certificate authority the test adds to the user's root store. Runs only when
// update_https_test.py starts it with the server's details in the environment; otherwise it is
// skipped.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/app_files.h"
#include "platform/http.h"
#include "platform/self_process.h"
#include "platform/win32/wide.h"
#include "sillwork/minisign.h"
#include "sillwork/release.h"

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
        int ended = 0;
    };
    const auto service_for = [&](const std::string& path, Run& run, std::string folder) {
        return std::make_unique<sillwork::ReleaseUpdateService>(
            sillwork::UpdateConfig{base + path, env("TIDEWICK_TEST_PUBLIC_KEY"), "passive"},
            "0.1.7",
            sillwork::ReleaseSeams{
                https, platform::system_app_files(),
                [folder] { return std::optional<std::string>(folder); },
                [&run](const std::string& program, const std::vector<std::string>& args) {
                    run.started.emplace_back(program, args);
                    return std::optional<Error>();
                },
                [&run] { ++run.ended; }});
    };
    const std::string folder = *platform::temporary_folder();

    Run good;
    auto service = service_for("/releases/latest/download/latest.json", good, folder);
    auto checker = std::move(service->checker().value());
    const auto found = checker->check();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value(), std::optional<std::string>("0.1.8"));
    const auto installed = checker->download_and_install();
    EXPECT_FALSE(installed.has_value()) << installed->message;
    ASSERT_EQ(good.started.size(), 1u);
    EXPECT_EQ(good.started[0].second, (std::vector<std::string>{"/P", "/R"}));
    const auto stored =
        platform::system_app_files().read_text(good.started[0].first, std::size_t{1} << 26);
    EXPECT_TRUE(stored.ok());
    EXPECT_EQ(stored.ok() ? stored.value() : "", env("TIDEWICK_TEST_PAYLOAD"));
    DeleteFileW(platform::win32::widen(good.started[0].first).c_str());

    // The same manifest, but the server hands out other bytes: nothing is stored or started.
    Run tampered;
    auto bad = service_for("/tampered/latest.json", tampered, folder);
    auto bad_checker = std::move(bad->checker().value());
    ASSERT_TRUE(bad_checker->check().ok());
    EXPECT_EQ(bad_checker->download_and_install()->message,
              "the signature does not match the downloaded file");
    EXPECT_TRUE(tampered.started.empty());

    // The same content behind a certificate of an authority nobody trusts is refused.
    const auto untrusted = https.get(env("TIDEWICK_TEST_UNTRUSTED_BASE") + "/setup.exe", 1024);
    EXPECT_FALSE(untrusted.ok());
}

}  // namespace
}  // namespace tw
