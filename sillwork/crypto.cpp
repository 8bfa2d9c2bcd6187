/*
 * Computes HMAC-SHA256 through libgcrypt, whose setup runs once, on first use, while other threads
 * calling meanwhile wait for it to end.
 */
#include "sillwork/crypto.h"

#include <gcrypt.h>

#include <mutex>

namespace tw::sillwork {

void init_gcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The version check must come before the other calls, and the finishing call after the
        // settings.
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

Result<std::string> hmac_sha256(std::string_view key, std::string_view data) {
    init_gcrypt();
    gcry_mac_hd_t mac = nullptr;
    if (gcry_mac_open(&mac, GCRY_MAC_HMAC_SHA256, 0, nullptr) != 0) {
        return Error{"HMAC-SHA256 is not available"};
    }
    std::string digest(32, '\0');
    std::size_t length = digest.size();
    // The chain stops at the first failing step, and the handle is closed either way.
    const bool done = gcry_mac_setkey(mac, key.data(), key.size()) == 0 &&
                      gcry_mac_write(mac, data.data(), data.size()) == 0 &&
                      gcry_mac_read(mac, digest.data(), &length) == 0 && length == digest.size();
    gcry_mac_close(mac);
    if (!done) return Error{"HMAC-SHA256 failed"};
    return digest;
}

}  // namespace tw::sillwork
