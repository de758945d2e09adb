/*
 * Makes a self-signed P-256 certificate for a list of hosts, entirely in memory, and returns it
 * with its private key as PEM text. make_proxy_certificate generates the key, fills in the serial,
 * validity, subject, issuer and extensions, and signs with that same key. It then writes both
 * objects to memory BIOs that pem_of turns into strings. Each OpenSSL object is held by a
 * unique_ptr that frees it, so every early return releases what was made so far.
 */
#include "platform/gtk/proxy_certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "base/unique_resource.h"

namespace wrenholm {
namespace {

using CertificatePtr = std::unique_ptr<X509, FreeWith<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, FreeWith<X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, FreeWith<BN_free>>;

// The certificate lives as long as the process; a day either side covers a clock that moves.
constexpr long kValiditySeconds = 400L * 24 * 3600;
constexpr long kClockSlackSeconds = 24L * 3600;

// Subject and issuer contexts are both the certificate itself, as it is self-signed. A value the
// config parser rejects yields null and so false, and the extension object is freed on return
// either way.
bool add_extension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    const ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// BIO_get_mem_data points into the BIO's own buffer, so the string copies the bytes before the
// caller frees the BIO; an empty BIO counts as a failure.
Result<std::string> pem_of(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    if (size <= 0 || data == nullptr) return fail("the certificate could not be written");
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

Result<ProxyCertificate> make_proxy_certificate(const std::vector<std::string>& hosts) {
    // The common name comes from hosts.front(), so an empty list cannot be served.
    if (hosts.empty()) return fail("no host for the certificate");
    const KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return fail("the certificate's key could not be made");
    const CertificatePtr cert(X509_new());
    if (!cert) return fail("the certificate could not be made");

    unsigned char serial_bytes[16];
    if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return fail("no random serial number");
    // Clearing the top bit keeps the 128-bit big-endian value non-negative, e.g. a first byte 0xF3
    // becomes 0x73.
    serial_bytes[0] &= 0x7F;  // a positive serial
    const BignumPtr serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
    const bool serial_set = serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr;

    std::string names;
    // For {"a.test", "b.test"} this builds "DNS:a.test,DNS:b.test".
    for (const auto& host : hosts) names += (names.empty() ? "DNS:" : ",DNS:") + host;
    X509_NAME* subject = X509_get_subject_name(cert.get());
    // Version value 2 means X.509 v3, which the extensions require. The chain stops at the first
    // step that fails, and any failure gives the same message.
    const bool ok =
        serial_set && X509_set_version(cert.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kClockSlackSeconds) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) != nullptr &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(hosts.front().c_str()), -1, -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), subject) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
        add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        add_extension(cert.get(), NID_key_usage, "critical,digitalSignature") &&
        add_extension(cert.get(), NID_ext_key_usage, "serverAuth") &&
        add_extension(cert.get(), NID_subject_alt_name, names) &&
        X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) return fail("the certificate could not be made");

    const BioPtr cert_bio(BIO_new(BIO_s_mem()));
    const BioPtr key_bio(BIO_new(BIO_s_mem()));
    // The private key is written without a cipher, so its PEM is unencrypted.
    if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return fail("the certificate could not be written");
    }
    auto cert_pem = WRENHOLM_TRY_TAKE(pem_of(cert_bio.get()));
    auto key_pem = WRENHOLM_TRY_TAKE(pem_of(key_bio.get()));
    return ProxyCertificate{std::move(cert_pem), std::move(key_pem)};
}

}  // namespace wrenholm
