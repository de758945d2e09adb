#include "base/minisign.h"

#include "base/base64.h"
#include "base/sodium_ready.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace wrenholm {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

// The text's lines without their line ends; a last line without a line end counts too.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A key or signature file read the way minisign reads it, so that the client and `minisign -V`
// accept the same files: minisign takes each line with fgets into a buffer of a fixed size (a
// longer line runs on into the next read) and looks at it as a C string, cut at the first CR or
// LF. Where it insists on a line's end, a line that does not fit its buffer, or that holds a NUL
// before its end, is refused as too long.
class MinisignFileLines {
public:
    explicit MinisignFileLines(std::string_view text) : rest_(text) {}

    // What one fgets into `buffer` bytes returns: at most `buffer - 1` bytes, up to and including
    // the first LF; nothing once the text is used up.
    std::optional<std::string_view> next(std::size_t buffer) {
        if (rest_.empty()) return std::nullopt;
        std::size_t size = std::min(rest_.size(), buffer - 1);
        if (const std::size_t lf = rest_.substr(0, size).find('\n'); lf != std::string_view::npos) size = lf + 1;
        const std::string_view piece = rest_.substr(0, size);
        rest_.remove_prefix(size);
        return piece;
    }

    // Whether the piece, as a C string, holds its line end.
    static bool ends_its_line(std::string_view piece) { return as_c_string(piece).find('\n') != std::string_view::npos; }

    // The piece as minisign's trim leaves it.
    static std::string_view text_of(std::string_view piece) {
        const std::string_view text = as_c_string(piece);
        return text.substr(0, text.find_first_of("\r\n"));
    }

private:
    static std::string_view as_c_string(std::string_view piece) { return piece.substr(0, piece.find('\0')); }

    std::string_view rest_;
};

// minisign's buffers: a comment line, then Base64 of each binary part with room for a line end.
constexpr std::size_t kCommentBuffer = 1024;
constexpr std::size_t kTrustedCommentBuffer = 8192;
constexpr std::size_t base64_buffer(std::size_t binary) { return (binary + 2) / 3 * 4 + 1 + 2; }

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& to, std::string_view from) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

// libsodium's check, as minisign itself makes it: besides the equation it refuses an S not below the
// group order, a non-canonical or small-order key and a small-order R.
bool ed25519_verifies(const std::array<std::uint8_t, 32>& public_key, const std::array<std::uint8_t, 64>& signature,
                      std::string_view message) {
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), public_key.data()) == 0;
}

// The legacy form signs the file itself with pure Ed25519, which libsodium verifies only for a
// message held whole. The file enters the check only through k = SHA-512(R || A || file), though,
// so that digest runs as the bytes come and the rest is the group equation, done with libsodium's
// Ed25519 arithmetic: R == [S]B - [k]A, compared as canonical encodings. It refuses what the one-shot
// check above refuses (S not below the group order, R or A of small order, a non-canonical R); it
// also wants A in the prime-order subgroup, which every key minisign makes is.
bool ed25519_verifies_digest(const std::array<std::uint8_t, 32>& public_key,
                             const std::array<std::uint8_t, 64>& signature, const unsigned char (&digest)[64]) {
    const unsigned char* r = signature.data();
    const unsigned char* s = signature.data() + 32;
    unsigned char wide[64] = {};
    std::memcpy(wide, s, 32);
    unsigned char s_reduced[32];
    crypto_core_ed25519_scalar_reduce(s_reduced, wide);
    if (std::memcmp(s_reduced, s, 32) != 0) return false;
    if (crypto_core_ed25519_is_valid_point(public_key.data()) != 1 || crypto_core_ed25519_is_valid_point(r) != 1) {
        return false;
    }
    unsigned char k[32];
    crypto_core_ed25519_scalar_reduce(k, digest);
    unsigned char s_b[32];
    unsigned char k_a[32];
    unsigned char expected_r[32];
    if (crypto_scalarmult_ed25519_base_noclamp(s_b, s) != 0) return false;
    if (crypto_scalarmult_ed25519_noclamp(k_a, k, public_key.data()) != 0) return false;
    if (crypto_core_ed25519_sub(expected_r, s_b, k_a) != 0) return false;
    return std::memcmp(expected_r, r, 32) == 0;
}

}  // namespace

std::string minisign_key_id_text(const MinisignKeyId& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        text += kDigits[*it >> 4];
        text += kDigits[*it & 0x0f];
    }
    // minisign prints the id as a number, without leading zeros.
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    // minisign reads a key file as a first line it ignores and the key on the second, and nothing
    // after that; a key given alone is one line, with blank lines after it at most.
    MinisignFileLines file(text);
    (void)file.next(kCommentBuffer);
    const std::optional<std::string_view> second = file.next(base64_buffer(kKeyBytes));
    std::string_view key_line = second ? MinisignFileLines::text_of(*second) : std::string_view();
    if (key_line.empty()) {
        const std::vector<std::string_view> lines = split_lines(text);
        const bool bare_form =
            !lines.empty() && !lines[0].starts_with("untrusted comment:") &&
            std::all_of(lines.begin() + 1, lines.end(), [](std::string_view l) { return l.empty(); });
        if (!bare_form) return fail("a minisign public key is a comment line and one key line");
        key_line = lines[0];
    }
    auto bytes = base64_decode(key_line);
    if (!bytes) return fail(bytes.error().prefixed("the minisign public key is not Base64"));
    if (bytes->size() != kKeyBytes) {
        return fail("the minisign public key has " + std::to_string(bytes->size()) + " bytes, not 42");
    }
    if (!bytes->starts_with("Ed")) return fail("the minisign public key is not an Ed25519 key");
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    constexpr std::string_view kNotFourLines =
        "a minisign signature is four lines: an untrusted comment, the signature, a trusted comment and its "
        "signature";
    // Like minisign, lines after the fourth are not read, and the fourth need not end.
    MinisignFileLines file(text);
    const auto untrusted = file.next(kCommentBuffer);
    if (!untrusted || !MinisignFileLines::text_of(*untrusted).starts_with(kUntrustedPrefix)) {
        return fail(std::string(kNotFourLines));
    }
    if (!MinisignFileLines::ends_its_line(*untrusted)) return fail("the untrusted comment is too long");
    const auto signature_line = file.next(base64_buffer(kSignatureBytes));
    if (!signature_line) return fail(std::string(kNotFourLines));
    if (!MinisignFileLines::ends_its_line(*signature_line)) return fail("the minisign signature line is too long");
    const auto trusted = file.next(kTrustedCommentBuffer);
    const std::string_view trusted_text = trusted ? MinisignFileLines::text_of(*trusted) : std::string_view();
    if (!trusted_text.starts_with(kTrustedPrefix)) return fail(std::string(kNotFourLines));
    if (!MinisignFileLines::ends_its_line(*trusted)) return fail("the trusted comment is too long");
    const auto global_line = file.next(base64_buffer(64));
    if (!global_line) return fail(std::string(kNotFourLines));
    auto bytes = base64_decode(MinisignFileLines::text_of(*signature_line));
    if (!bytes) return fail(bytes.error().prefixed("the minisign signature is not Base64"));
    if (bytes->size() != kSignatureBytes) {
        return fail("the minisign signature has " + std::to_string(bytes->size()) + " bytes, not 74");
    }
    MinisignSignature signature;
    if (bytes->starts_with("ED")) {
        signature.algorithm = MinisignAlgorithm::prehashed;
    } else if (bytes->starts_with("Ed")) {
        signature.algorithm = MinisignAlgorithm::legacy;
    } else {
        return fail("the minisign signature uses an unknown algorithm");
    }
    copy_bytes(signature.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*bytes).substr(10, 64));
    signature.trusted_comment = std::string(trusted_text.substr(kTrustedPrefix.size()));
    auto global = base64_decode(MinisignFileLines::text_of(*global_line));
    if (!global) return fail(global.error().prefixed("the trusted comment's signature is not Base64"));
    if (global->size() != 64) {
        return fail("the trusted comment's signature has " + std::to_string(global->size()) + " bytes, not 64");
    }
    copy_bytes(signature.global_signature, *global);
    return signature;
}

struct MinisignVerifier::State {
    MinisignPublicKey key;
    MinisignSignature signature;
    // BLAKE2b-512 of the file (pre-hashed form), or SHA-512 of R, A and the file (legacy form).
    crypto_generichash_state blake2b{};
    crypto_hash_sha512_state sha512{};
};

MinisignVerifier::MinisignVerifier(MinisignPublicKey key, MinisignSignature signature)
    : state_(std::make_unique<State>()) {
    require_sodium();
    state_->key = key;
    state_->signature = std::move(signature);
    if (state_->signature.algorithm == MinisignAlgorithm::prehashed) {
        crypto_generichash_init(&state_->blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
        return;
    }
    crypto_hash_sha512_init(&state_->sha512);
    crypto_hash_sha512_update(&state_->sha512, state_->signature.signature.data(), 32);
    crypto_hash_sha512_update(&state_->sha512, state_->key.key.data(), state_->key.key.size());
}

MinisignVerifier::~MinisignVerifier() = default;
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;

void MinisignVerifier::update(std::string_view bytes) {
    if (bytes.empty()) return;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (state_->signature.algorithm == MinisignAlgorithm::prehashed) {
        crypto_generichash_update(&state_->blake2b, data, bytes.size());
    } else {
        crypto_hash_sha512_update(&state_->sha512, data, bytes.size());
    }
}

Result<void> MinisignVerifier::finish() {
    const MinisignSignature& sig = state_->signature;
    const MinisignPublicKey& key = state_->key;
    unsigned char digest[64];
    static_assert(crypto_generichash_BYTES_MAX == sizeof digest && crypto_hash_sha512_BYTES == sizeof digest);
    if (sig.algorithm == MinisignAlgorithm::prehashed) {
        crypto_generichash_final(&state_->blake2b, digest, sizeof digest);
    } else {
        crypto_hash_sha512_final(&state_->sha512, digest);
    }
    const bool file_verifies =
        sig.algorithm == MinisignAlgorithm::prehashed
            ? ed25519_verifies(key.key, sig.signature, std::string_view(reinterpret_cast<const char*>(digest), 64))
            : ed25519_verifies_digest(key.key, sig.signature, digest);
    if (sig.key_id != key.key_id) {
        // A signature of this very key under another key id has been altered; anything else was
        // made with another key. Both are refused; the text says which.
        if (file_verifies) {
            return fail("the signature names key id " + minisign_key_id_text(sig.key_id) +
                        ", but it was made with the update key " + minisign_key_id_text(key.key_id));
        }
        return fail("the package was signed with another key (key id " + minisign_key_id_text(sig.key_id) +
                    "), not with the update key " + minisign_key_id_text(key.key_id));
    }
    if (!file_verifies) return fail("the package does not match its signature");
    std::string global_message(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global_message += sig.trusted_comment;
    if (!ed25519_verifies(key.key, sig.global_signature, global_message)) {
        return fail("the trusted comment does not match its signature");
    }
    return {};
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view file) {
    MinisignVerifier verifier(key, signature);
    verifier.update(file);
    return verifier.finish();
}

}  // namespace wrenholm
