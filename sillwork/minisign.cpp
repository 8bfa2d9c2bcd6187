#include "sillwork/minisign.h"

#include <gcrypt.h>

#include <array>
#include <vector>

#include "sillwork/crypto.h"

namespace tw::sillwork {

namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

struct PublicKey {
    std::string key_id;
    std::string key;
};

struct Signature {
    std::string algorithm;
    std::string key_id;
    std::string signature;
    std::string trusted_comment;
    std::string global_signature;
};

std::string_view trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A file's text as given, or decoded from Base64 when it does not read as the file itself.
std::optional<std::string> file_text(std::string_view given) {
    given = trim(given);
    if (given.starts_with(kUntrusted)) return std::string(given);
    return base64_decode(given);
}

Result<PublicKey> parse_public_key(std::string_view given) {
    std::string line(trim(given));
    if (line.find('\n') != std::string::npos || line.starts_with(kUntrusted)) {
        const auto lines = lines_of(line);
        if (lines.size() < 2) return Error{"the update public key is not a minisign public key"};
        line = std::string(trim(lines[1]));
    }
    std::optional<std::string> raw = base64_decode(line);
    if (raw && raw->size() != 2 + kKeyIdSize + kPublicKeySize) {
        // The Base64 of the whole key file.
        const std::optional<std::string> text = file_text(line);
        const auto lines = text ? lines_of(*text) : std::vector<std::string_view>{};
        raw = lines.size() >= 2 ? base64_decode(trim(lines[1])) : std::nullopt;
    }
    if (!raw || raw->size() != 2 + kKeyIdSize + kPublicKeySize || raw->substr(0, 2) != "Ed") {
        return Error{"the update public key is not a minisign public key"};
    }
    return PublicKey{raw->substr(2, kKeyIdSize), raw->substr(2 + kKeyIdSize)};
}

Result<Signature> parse_signature(std::string_view given) {
    const std::optional<std::string> text = file_text(given);
    const Error malformed{"the signature is not a minisign signature"};
    if (!text) return malformed;
    const auto lines = lines_of(*text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return malformed;
    }
    const std::optional<std::string> main = base64_decode(trim(lines[1]));
    const std::optional<std::string> global = base64_decode(trim(lines[3]));
    if (!main || main->size() != 2 + kKeyIdSize + kSignatureSize || !global ||
        global->size() != kSignatureSize) {
        return malformed;
    }
    Signature s;
    s.algorithm = main->substr(0, 2);
    s.key_id = main->substr(2, kKeyIdSize);
    s.signature = main->substr(2 + kKeyIdSize);
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    s.global_signature = *global;
    return s;
}

// Ed25519 (pure) over `message`.
bool ed25519_verify(const std::string& key, std::string_view message,
                    const std::string& signature) {
    init_gcrypt();
    gcry_sexp_t key_sexp = nullptr;
    gcry_sexp_t sig_sexp = nullptr;
    gcry_sexp_t data_sexp = nullptr;
    bool good = false;
    if (gcry_sexp_build(&key_sexp, nullptr,
                        "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(key.size()), key.data()) == 0 &&
        gcry_sexp_build(&sig_sexp, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(),
                        32, signature.data() + 32) == 0 &&
        gcry_sexp_build(&data_sexp, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) == 0) {
        good = gcry_pk_verify(sig_sexp, data_sexp, key_sexp) == 0;
    }
    gcry_sexp_release(key_sexp);
    gcry_sexp_release(sig_sexp);
    gcry_sexp_release(data_sexp);
    return good;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + static_cast<std::size_t>(j)];
            if (c == '=' && last && j >= 2) {
                v[j] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after padding
            v[j] = value(c);
            if (v[j] < 0) return std::nullopt;
        }
        const unsigned triple = (static_cast<unsigned>(v[0]) << 18) |
                                (static_cast<unsigned>(v[1]) << 12) |
                                (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out += static_cast<char>((triple >> 16) & 0xFF);
        if (padding < 2) out += static_cast<char>((triple >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(triple & 0xFF);
    }
    return out;
}

std::optional<Error> verify_minisign(std::string_view public_key, std::string_view signature,
                                     std::string_view data) {
    Result<std::string> comment = verified_trusted_comment(public_key, signature, data);
    if (!comment) return Error{comment.error()};
    return std::nullopt;
}

Result<std::string> verified_trusted_comment(std::string_view public_key,
                                             std::string_view signature, std::string_view data) {
    Result<PublicKey> key = parse_public_key(public_key);
    if (!key) return Error{key.error()};
    Result<Signature> sig = parse_signature(signature);
    if (!sig) return Error{sig.error()};
    const Signature& s = sig.value();
    if (s.key_id != key.value().key_id) {
        return Error{"the signature was made with another key than the update public key"};
    }

    std::string message;
    if (s.algorithm == "ED") {
        init_gcrypt();
        std::array<unsigned char, 64> hash{};
        gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, hash.data(), data.data(), data.size());
        message.assign(reinterpret_cast<const char*>(hash.data()), hash.size());
    } else if (s.algorithm == "Ed") {
        message.assign(data);
    } else {
        return Error{"the signature uses an unknown algorithm"};
    }
    if (!ed25519_verify(key.value().key, message, s.signature)) {
        return Error{"the signature does not match the downloaded file"};
    }
    if (!ed25519_verify(key.value().key, s.signature + s.trusted_comment, s.global_signature)) {
        return Error{"the signature's trusted comment has been altered"};
    }
    return s.trusted_comment;
}

}  // namespace tw::sillwork
