/*
 * Wraps libsodium's incremental SHA-256 in Sha256, keeping the hash state in a heap Context so the
 * header needs no sodium types. Sodium is readied before the first init, and finish() restarts the
 * state so the same hasher can take a new message.
 */
#include "base/sha256.h"

#include "base/hex.h"
#include "base/sodium_ready.h"

#include <sodium.h>

namespace wrenholm {

struct Sha256::Context {
    crypto_hash_sha256_state state{};

    Context() {
        require_sodium();
        restart();
    }

    void restart() { crypto_hash_sha256_init(&state); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    // Empty pieces change no digest, so they are not passed to libsodium at all.
    if (bytes.empty()) return;
    crypto_hash_sha256_update(&context_->state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    crypto_hash_sha256_final(&context_->state, digest.data());
    // Restarting here is what lets the next update begin a new message.
    context_->restart();
    return digest;
}

std::string Sha256::finish_hex() {
    return hex_encode(finish());
}

Sha256Digest sha256_digest(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string sha256_hex(std::string_view bytes) {
    return hex_encode(sha256_digest(bytes));
}

}  // namespace wrenholm
