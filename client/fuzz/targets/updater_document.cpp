// The update checker's endpoint document and the minisign texts it leads to. The first byte picks
// the reader: "D" an endpoint document, "S" a signature file, "K" a public key file. A document that
// is taken names an https package with a signature that reads and a version that reads back as
// written; a signature verifies
// over the test message only when it is the genuine signature of the test key, trusted comment
// included (Ed25519 as checked here admits no second form).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/minisign.h"
#include "base/semver.h"
#include "base/url.h"
#include "framework/system.h"
#include "framework/updater/update_document.h"
#include "fuzz_support.h"

using namespace wrenholm;

namespace {

// A key made for these checks only, and its signatures of kMessage (pre-hashed and legacy).
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key E3A2FC0206AC93E1\n"
    "RWThk6wGAvyi43omVTp9cQ39ZswyjO1lrX+3aG9pWGZ5jFcnjO9vXh03\n";
constexpr std::string_view kMessage = "wrenholm update package";
constexpr std::string_view kGenuine[] = {
    "untrusted comment: signature from minisign secret key\n"
    "RUThk6wGAvyi4zUk8WI3LU3+OoNAT6dyhbjyOWU8uyAmpFJPlf1H3ze4/mOZuLvccg7OoaO7fOgt0/EktNYWQDFZflIWuyKcUw8=\n"
    "trusted comment: timestamp:1765700000\tfile:update.tar.gz\n"
    "QW/k1tqJXCCsBprqWBVJBUr7fpzOmO2IKMoa3nJyteYw1Gi7Le/33WAyEUK9sSkmCT394xjDGBMGG5QkasDMDQ==\n",
    "untrusted comment: signature from minisign secret key\n"
    "RWThk6wGAvyi44eJkwyi8bg+NFBUqTDP4jJeuPumY9Tl2BHs6eu030Ebxhahb1qX6bBTCdfZB7d6QQQe9HJKmIlClmB8RBxvHQg=\n"
    "trusted comment: legacy\n"
    "IUlHh8r87z2KK0U0B7DGq9AYj+U3nE9+IDy3Yq4gXdLtQTIA+AfZtatagDOt/9bc/BXYm2lNC2GAfl7bRhoeAA==\n",
};

bool same_signature(const MinisignSignature& a, const MinisignSignature& b) {
    return a.algorithm == b.algorithm && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

void check_document(std::string_view text) {
    // Each system reads the document for its own platform key.
    for (const OsFamily system : {OsFamily::Linux, OsFamily::Windows}) {
        const auto document = parse_update_document(text, update_target(system));
        if (!document) continue;
        FUZZ_CHECK(to_string(document->version) == document->version_text);
        if (document->package) {
            const auto url = Url::parse(document->package->url);
            FUZZ_CHECK(url.has_value() && url->scheme() == "https");
        }
    }
}

void check_signature(std::string_view text) {
    const auto signature = parse_minisign_signature(text);
    if (!signature) return;
    const auto key = parse_minisign_public_key(kPublicKey);
    FUZZ_CHECK(key.has_value());
    if (!verify_minisign(*key, *signature, kMessage)) return;
    bool genuine = false;
    for (const auto known : kGenuine) {
        const auto parsed = parse_minisign_signature(known);
        FUZZ_CHECK(parsed.has_value());
        genuine = genuine || same_signature(*parsed, *signature);
    }
    FUZZ_CHECK(genuine);
}

void check_key(std::string_view text) {
    const auto key = parse_minisign_public_key(text);
    if (!key) return;
    // A key that reads has its id shown as minisign shows it: the eight bytes as one little-endian
    // number in upper-case hex, without leading zeros ("0" for none), so that the text reads back to
    // the same id.
    const std::string shown = minisign_key_id_text(key->key_id);
    FUZZ_CHECK(!shown.empty() && shown.size() <= 16);
    FUZZ_CHECK(shown == "0" || shown.front() != '0');
    std::uint64_t read_back = 0;
    for (const char digit : shown) {
        const auto at = std::string_view("0123456789ABCDEF").find(digit);
        FUZZ_CHECK(at != std::string_view::npos);
        read_back = read_back << 4 | at;
    }
    std::uint64_t id = 0;
    for (auto byte = key->key_id.rbegin(); byte != key->key_id.rend(); ++byte) id = id << 8 | *byte;
    FUZZ_CHECK(read_back == id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (text.empty()) return 0;
    const std::string_view rest = text.substr(1);
    switch (text.front()) {
        case 'D': check_document(rest); break;
        case 'S': check_signature(rest); break;
        case 'K': check_key(rest); break;
        default: break;
    }
    return 0;
}
