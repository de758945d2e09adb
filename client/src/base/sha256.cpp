#include "base/sha256.h"

#include "base/hex.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace wrenholm {
namespace {

// OpenSSL fails a SHA-256 step only when it cannot allocate or its default provider is missing;
// both leave the process unable to verify anything, so this is treated like an allocation failure.
[[noreturn]] void digest_unavailable() {
    std::fputs("SHA-256 is unavailable in OpenSSL\n", stderr);
    std::abort();
}

void check(int status) {
    if (status != 1) digest_unavailable();
}

}  // namespace

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;

    Context() : md(EVP_MD_CTX_new()) {
        if (md == nullptr) digest_unavailable();
        restart();
    }
    ~Context() { EVP_MD_CTX_free(md); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void restart() { check(EVP_DigestInit_ex(md, EVP_sha256(), nullptr)); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (bytes.empty()) return;
    check(EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_->md, digest.data(), &length));
    if (length != digest.size()) digest_unavailable();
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
