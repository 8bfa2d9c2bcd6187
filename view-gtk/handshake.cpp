/*
 * Decodes the secret, draws the view's nonce and computes proofs as HMAC-SHA256 over an input
 * built from role, nonces and ports. Channel::open calls these in that order and checks the host's
 * nonce before it goes into a proof. Failures come back as nullopt or empty text, which the caller
 * has to test before going on.
 */
#include "handshake.h"

#include <gcrypt.h>
#include <sys/random.h>

#include <cerrno>
#include <mutex>

namespace view {

namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void init_gcrypt() {
    // libgcrypt wants the version check first and its settings made before initialization is
    // marked as finished; the flag keeps later proofs from repeating this.
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

}  // namespace

std::optional<std::string> secret_from_hex(std::string_view hex) {
    // An even length keeps hex[i + 1] in range. "4f" gives 4 << 4 | 15, which is 79. Capitals are
    // accepted here, unlike in is_hex256.
    if (hex.size() != 2 * kNonceBytes) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_digit(hex[i]);
        const int low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return bytes;
}

std::string fresh_nonce() {
    unsigned char bytes[kNonceBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // May return fewer bytes than asked for, so the loop fills the rest.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return "";
        }
        got += static_cast<std::size_t>(n);
    }
    return to_hex(bytes, sizeof bytes);
}

bool is_hex256(std::string_view text) {
    return text.size() == 2 * kNonceBytes &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string proof(std::string_view secret, Role role, std::string_view view_nonce,
                  std::string_view host_nonce, std::uint16_t host_port, std::uint16_t view_port) {
    // Both nonces share a type, and so do both ports: a swapped pair would compile unnoticed.
    const std::string input =
        tw::channel_proof::input(role, view_nonce, host_nonce, host_port, view_port);

    init_gcrypt();
    gcry_mac_hd_t mac = nullptr;
    if (gcry_mac_open(&mac, GCRY_MAC_HMAC_SHA256, 0, nullptr) != 0) return "";
    unsigned char digest[32];
    std::size_t length = sizeof digest;
    const bool done = gcry_mac_setkey(mac, secret.data(), secret.size()) == 0 &&
                      gcry_mac_write(mac, input.data(), input.size()) == 0 &&
                      gcry_mac_read(mac, digest, &length) == 0 && length == sizeof digest;
    // Reached on failure too, as a failed step just skips those behind it.
    gcry_mac_close(mac);
    return done ? to_hex(digest, sizeof digest) : "";
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;  // the length of a proof is no secret
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // XOR leaves bits where characters differ and OR keeps them, so zero at the end means that
        // no pair differed.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace view
