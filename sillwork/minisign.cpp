/*
 * Decodes minisign keys and signatures and verifies them with libgcrypt. A key text goes through
 * parse_public_key, which unpacks it and has Ed25519Math judge the point before libgcrypt's curve
 * code sees it; load_public_key then adds a trial verification. verified_trusted_comment parses
 * the key and the signature, compares their key ids, and checks the signature over the data before
 * the one over the trusted comment. verify_minisign runs the same path and keeps only the error.
 */
#include "sillwork/minisign.h"

#include <gcrypt.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "sillwork/crypto.h"

namespace tw::sillwork {

namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The decoded parts of a signature file. The key id and both signatures are raw bytes, and
// global_signature covers `signature` followed by trusted_comment.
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

// The lines are views into `text`. Empty lines in the middle are kept, so positions hold, but a
// final newline adds none: "a\nb\n" gives two lines.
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

// An Ed25519 point's check, in libgcrypt's general modular arithmetic only: its curve code is
// what must not see a bad key. In libgcrypt 1.10 that code aborts the whole process ("mulm_25519:
// different sizes") as soon as a coordinate of the key is a number stored in fewer machine words
// than the field's, as in the all-zero key (y = 0), the neutral point (x = 0, y = 1) and every
// other point of small order, instead of failing the check.
class Ed25519Math {
  public:
    Ed25519Math() {
        init_gcrypt();
        p_ = gcry_mpi_set_ui(nullptr, 1);
        gcry_mpi_mul_2exp(p_, p_, 255);
        gcry_mpi_sub_ui(p_, p_, 19);
        // d = -121665 / 121666
        d_ = number(121665);
        gcry_mpi_subm(d_, zero(), d_, p_);
        gcry_mpi_t denominator = number(121666);
        gcry_mpi_invm(denominator, denominator, p_);
        gcry_mpi_mulm(d_, d_, denominator, p_);
        gcry_mpi_release(denominator);
        // The group's order, 2^252 + 27742317777372353535851937790883648493.
        gcry_mpi_scan(&order_, GCRYMPI_FMT_HEX,
                      "1000000000000000000000000000000014DEF9DEA2F79CD65812631A5CF5D3ED", 0,
                      nullptr);
    }
    ~Ed25519Math() {
        gcry_mpi_release(p_);
        gcry_mpi_release(d_);
        gcry_mpi_release(order_);
    }
    Ed25519Math(const Ed25519Math&) = delete;
    Ed25519Math& operator=(const Ed25519Math&) = delete;

    // Why the 32 bytes are not a usable key; nothing when they are.
    std::optional<std::string> refuse(const std::string& key) const {
        // Little-endian y, with x's sign in the top bit.
        std::string big(key.rbegin(), key.rend());
        // parse_public_key has made sure of 32 bytes, so big[0] exists and is the key's last byte.
        // A last byte of 0x85 gives x_odd = true and leaves 0x05 as the top of y.
        const bool x_odd = (static_cast<unsigned char>(big[0]) & 0x80) != 0;
        big[0] = static_cast<char>(big[0] & 0x7F);
        Mpi y;
        gcry_mpi_scan(&y.v, GCRYMPI_FMT_USG, big.data(), big.size(), nullptr);
        // Only 0 to p - 1 count: y = p would be a second spelling of y = 0.
        if (gcry_mpi_cmp(y.v, p_) >= 0) return "its point is not encoded canonically";
        // x^2 = (y^2 - 1) / (d y^2 + 1); a square root by raising to (p + 3) / 8, times the root
        // of -1 when that gives -x^2.
        const Mpi yy = mul(y.v, y.v);
        const Mpi u = sub(yy.v, one());
        Mpi v = add(mul(d_, yy.v).v, one());
        gcry_mpi_invm(v.v, v.v, p_);
        const Mpi x2 = mul(u.v, v.v);
        // For a nonzero square x2, the candidate's own square is x2 * x2^((p - 1) / 4), and that
        // last factor is 1 or -1, so at most one correction is needed.
        Mpi x = power(x2.v, 3, 8);
        Mpi check = mul(x.v, x.v);
        if (gcry_mpi_cmp(check.v, x2.v) != 0) {
            const Mpi two{number(2)};
            // 2 is not a square because p leaves 5 when divided by 8, so 2^((p - 1) / 2) is -1 and
            // half that exponent gives its root.
            const Mpi root = power(two.v, -1, 4);  // 2^((p - 1) / 4), a root of -1
            x = mul(x.v, root.v);
            check = mul(x.v, x.v);
            if (gcry_mpi_cmp(check.v, x2.v) != 0) return "its point is not on the curve";
        }
        // Zero is its own negative, so x = 0 with the sign bit set would be a second encoding of
        // one point.
        if (gcry_mpi_cmp_ui(x.v, 0) == 0 && x_odd) return "its point is not encoded canonically";
        // The roots are x and p - x; p is odd, so exactly one of them is odd and the sign bit
        // chooses it.
        if (gcry_mpi_test_bit(x.v, 0) != static_cast<int>(x_odd)) gcry_mpi_subm(x.v, p_, x.v, p_);

        // A key is a multiple of the base point: of the group's prime order, never of a small
        // order (the neutral point, the all-zero key and their kind verify forgeries or nothing).
        const Point key_point = affine(x.v, y.v);
        if (neutral(key_point)) return "its point is the neutral point";
        // Multiplying by the prime order gives the neutral point only when a point's order divides
        // it. With the neutral point itself refused above, what passes has exactly that order; a
        // point with an added small-order part fails too.
        if (!neutral(times(order_, key_point))) {
            return "its point is not of the group's prime order (a point of small order)";
        }
        // Both coordinates fill their top machine word (see the class's comment); a key made by
        // minisign misses this by a chance below one in a billion.
        if (gcry_mpi_get_nbits(x.v) <= 224 || gcry_mpi_get_nbits(y.v) <= 224) {
            // With 224 bits or fewer a coordinate fills at most seven 32-bit words, one less than
            // a full 255-bit number takes.
            return "its point has a coordinate libgcrypt cannot work with; make another key";
        }
        return std::nullopt;
    }

  private:
    // Owns one libgcrypt number and releases it. It can be moved but not copied; a moved-from
    // object holds null, or after an assignment the target's former number, which it then
    // releases.
    struct Mpi {
        gcry_mpi_t v = nullptr;
        Mpi() = default;
        explicit Mpi(gcry_mpi_t value) : v(value) {}
        Mpi(Mpi&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
        Mpi& operator=(Mpi&& o) noexcept {
            std::swap(v, o.v);
            return *this;
        }
        ~Mpi() { gcry_mpi_release(v); }
    };
    // Projective coordinates (X : Y : Z), x = X / Z and y = Y / Z.
    struct Point {
        Mpi x, y, z;
    };

    static gcry_mpi_t number(unsigned long n) { return gcry_mpi_set_ui(nullptr, n); }
    // zero() and one() lend shared constants: never release them or use them as a result operand.
    static gcry_mpi_t zero() {
        static const Mpi value{number(0)};
        return value.v;
    }
    static gcry_mpi_t one() {
        static const Mpi value{number(1)};
        return value.v;
    }
    // Like add and sub, gives a fresh number reduced to 0 .. p - 1, so a plain comparison of two
    // results tells whether they are equal in the field.
    Mpi mul(gcry_mpi_t a, gcry_mpi_t b) const {
        Mpi r{gcry_mpi_new(0)};
        gcry_mpi_mulm(r.v, a, b, p_);
        return r;
    }
    Mpi add(gcry_mpi_t a, gcry_mpi_t b) const {
        Mpi r{gcry_mpi_new(0)};
        gcry_mpi_addm(r.v, a, b, p_);
        return r;
    }
    Mpi sub(gcry_mpi_t a, gcry_mpi_t b) const {
        Mpi r{gcry_mpi_new(0)};
        gcry_mpi_subm(r.v, a, b, p_);
        return r;
    }
    // base^((p + plus) / by) mod p.
    Mpi power(gcry_mpi_t base, int plus, unsigned by) const {
        Mpi e{gcry_mpi_copy(p_)};
        if (plus >= 0) {
            gcry_mpi_add_ui(e.v, e.v, static_cast<unsigned long>(plus));
        } else {
            gcry_mpi_sub_ui(e.v, e.v, static_cast<unsigned long>(-plus));
        }
        Mpi divisor{number(by)};
        // The remainder is dropped, so `by` has to divide p + plus. It does for both uses: p
        // leaves 5 when divided by 8, so p + 3 is a multiple of 8 and p - 1 of 4.
        gcry_mpi_div(e.v, nullptr, e.v, divisor.v, 0);
        Mpi r{gcry_mpi_new(0)};
        gcry_mpi_powm(r.v, base, e.v, p_);
        return r;
    }
    Point affine(gcry_mpi_t x, gcry_mpi_t y) const {
        return Point{Mpi{gcry_mpi_copy(x)}, Mpi{gcry_mpi_copy(y)}, Mpi{number(1)}};
    }
    // The neutral point is (0, 1), here X = 0 and Y = Z. X alone would not do: (0, -1) has X = 0
    // too, with Y = -Z.
    bool neutral(const Point& q) const {
        return gcry_mpi_cmp_ui(q.x.v, 0) == 0 && gcry_mpi_cmp(q.y.v, q.z.v) == 0;
    }
    // The sum of two points of -x^2 + y^2 = 1 + d x^2 y^2; the formula is complete (it also
    // doubles and handles the neutral point), since d is not a square.
    Point sum(const Point& a, const Point& b) const {
        const Mpi zz = mul(a.z.v, b.z.v);
        const Mpi zz2 = mul(zz.v, zz.v);
        const Mpi xx = mul(a.x.v, b.x.v);
        const Mpi yy = mul(a.y.v, b.y.v);
        const Mpi dxy = mul(d_, mul(xx.v, yy.v).v);
        const Mpi f = sub(zz2.v, dxy.v);
        const Mpi g = add(zz2.v, dxy.v);
        const Mpi cross = sub(sub(mul(add(a.x.v, a.y.v).v, add(b.x.v, b.y.v).v).v, xx.v).v, yy.v);
        return Point{mul(mul(zz.v, f.v).v, cross.v), mul(mul(zz.v, g.v).v, add(yy.v, xx.v).v),
                     mul(f.v, g.v)};
    }
    // Doubles and adds from the top bit down. For n = 5, binary 101, r goes from the neutral point
    // to q, then 2q, then 4q + q = 5q. The work depends on n, which here is the public group
    // order.
    Point times(gcry_mpi_t n, const Point& q) const {
        Point r = affine(zero(), one());
        for (int bit = static_cast<int>(gcry_mpi_get_nbits(n)) - 1; bit >= 0; --bit) {
            r = sum(r, r);
            if (gcry_mpi_test_bit(n, static_cast<unsigned>(bit))) r = sum(r, q);
        }
        return r;
    }

    gcry_mpi_t p_ = nullptr;
    gcry_mpi_t d_ = nullptr;
    gcry_mpi_t order_ = nullptr;
};

Result<MinisignPublicKey> parse_public_key(std::string_view given) {
    const Error not_minisign{"the update public key is not a minisign public key"};
    std::string line(trim(given));
    if (line.find('\n') != std::string::npos || line.starts_with(kUntrusted)) {
        const auto lines = lines_of(line);
        if (lines.size() < 2) return not_minisign;
        line = std::string(trim(lines[1]));
    }
    std::optional<std::string> raw = base64_decode(line);
    // A line that decodes to another size than 42 bytes is taken for the whole file in Base64.
    // When that gives fewer than two lines, `raw` keeps its first value and the size error below
    // can name its length.
    if (raw && raw->size() != 2 + kKeyIdSize + kPublicKeySize) {
        // The Base64 of the whole key file.
        const std::optional<std::string> text = file_text(line);
        const auto lines = text ? lines_of(*text) : std::vector<std::string_view>{};
        if (lines.size() >= 2) raw = base64_decode(trim(lines[1]));
    }
    if (!raw) return not_minisign;
    if (raw->size() != 2 + kKeyIdSize + kPublicKeySize) {
        return Error{"the update public key has " + std::to_string(raw->size()) +
                     " bytes instead of 42"};
    }
    if (raw->substr(0, 2) != "Ed") {
        return Error{
            "the update public key is not an Ed25519 minisign key (its algorithm is not "
            "\"Ed\")"};
    }
    MinisignPublicKey key{raw->substr(2, kKeyIdSize), raw->substr(2 + kKeyIdSize)};
    // Built once, on first use. The point is checked on each parse, so a key that
    // verified_trusted_comment reads itself gets the same test as one from load_public_key.
    static const Ed25519Math math;
    if (auto refused = math.refuse(key.key)) {
        return Error{"the update public key cannot verify anything: " + *refused};
    }
    return key;
}

// Wants four lines in order: untrusted comment, main signature, trusted comment, global signature.
// Further lines are ignored, and the algorithm's two letters are passed on for
// verified_trusted_comment to judge.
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
    // Taken as it stands, spaces included, because the global signature covers these exact bytes;
    // a trim here could make a good signature fail.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    s.global_signature = *global;
    return s;
}

// Ed25519 (pure) over `message`.
bool ed25519_verify(const std::string& key, std::string_view message,
                    const std::string& signature) {
    // `signature` must hold 64 bytes, R first and S second. Each %b takes a length as int and then
    // a pointer, hence the casts; a build that fails skips the rest and leaves `good` false.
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

Result<MinisignPublicKey> load_public_key(std::string_view text) {
    Result<MinisignPublicKey> key = parse_public_key(text);
    if (!key) return key;
    // libgcrypt itself takes the key: a signature of zeros fails as a bad signature, not as a
    // key it cannot read.
    init_gcrypt();
    gcry_sexp_t key_sexp = nullptr;
    gcry_sexp_t sig_sexp = nullptr;
    gcry_sexp_t data_sexp = nullptr;
    const std::string zeros(64, '\0');
    gcry_error_t result = gcry_sexp_build(&key_sexp, nullptr,
                                          "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                                          32, key.value().key.data());
    if (result == 0) {
        result = gcry_sexp_build(&sig_sexp, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32,
                                 zeros.data(), 32, zeros.data() + 32);
    }
    if (result == 0) {
        result = gcry_sexp_build(&data_sexp, nullptr,
                                 "(data (flags eddsa) (hash-algo sha512) (value %b))", 1, "x");
    }
    if (result == 0) result = gcry_pk_verify(sig_sexp, data_sexp, key_sexp);
    gcry_sexp_release(key_sexp);
    gcry_sexp_release(sig_sexp);
    gcry_sexp_release(data_sexp);
    // A bad signature is the one wanted outcome, as it shows that libgcrypt read the key and
    // finished the check. Anything else, success included, refuses the key.
    if (gcry_err_code(result) != GPG_ERR_BAD_SIGNATURE) {
        return Error{std::string("libgcrypt does not take the update public key: ") +
                     gcry_strerror(result)};
    }
    return key;
}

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
            // Padding may stand only in the last two places of the last group; an "=" elsewhere
            // reaches value() and is refused there.
            if (c == '=' && last && j >= 2) {
                v[j] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after padding
            v[j] = value(c);
            if (v[j] < 0) return std::nullopt;
        }
        // "TWE=" gives 19, 22, 4 and 0, which join to 0x4D6100; with one "=" the first two bytes,
        // "Ma", are kept.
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
    Result<MinisignPublicKey> key = parse_public_key(public_key);
    if (!key) return Error{key.error()};
    Result<Signature> sig = parse_signature(signature);
    if (!sig) return Error{sig.error()};
    const Signature& s = sig.value();
    // The id only tells which key was meant and proves nothing; testing it first gives a wrong key
    // its own message.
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
    // Signed here are the 64 signature bytes without algorithm and key id, then the comment, which
    // ties the comment to this file's signature.
    if (!ed25519_verify(key.value().key, s.signature + s.trusted_comment, s.global_signature)) {
        return Error{"the signature's trusted comment has been altered"};
    }
    return s.trusted_comment;
}

}  // namespace tw::sillwork
