#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenholm {

// minisign keys and signatures (Ed25519). The key identifier is the 8 bytes that follow the
// algorithm tag; it is shown the way minisign shows it, as 16 upper-case hex digits of the
// little-endian number.
using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class MinisignAlgorithm : std::uint8_t {
    legacy,     // "Ed": the signature covers the file itself
    prehashed,  // "ED": the signature covers the BLAKE2b-512 digest of the file
};

struct MinisignSignature {
    MinisignAlgorithm algorithm = MinisignAlgorithm::prehashed;
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    // Covers the signature bytes followed by the trusted comment.
    std::array<std::uint8_t, 64> global_signature{};
};

// "6E7D5AE5338CC3BC".
[[nodiscard]] std::string minisign_key_id_text(const MinisignKeyId& id);

// The text of a public key file (a comment line, then the key line; what follows is not read) or
// the key line alone. Files are read as `minisign -V` reads them: each line has the room minisign
// gives it and ends at its first NUL, CR or LF.
[[nodiscard]] Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The text of a signature file: the untrusted comment ("untrusted comment: ..."), the signature
// line, the trusted comment and the global signature line; what follows is not read. The first
// three lines must end within minisign's room for them (1,023, 102 and 8,191 bytes with the line
// end) and hold no NUL before it.
[[nodiscard]] Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks a file fed in pieces against a signature and a public key; either form keeps only a
// running digest, whatever the file's size. finish() reports, in this order of checks:
// a signature that is not from this key (a different key id, with or without a valid signature),
// a file that does not match its signature, a trusted comment that does not match its signature.
class MinisignVerifier {
public:
    MinisignVerifier(MinisignPublicKey key, MinisignSignature signature);
    ~MinisignVerifier();
    MinisignVerifier(MinisignVerifier&&) noexcept;
    MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
    MinisignVerifier(const MinisignVerifier&) = delete;
    MinisignVerifier& operator=(const MinisignVerifier&) = delete;

    void update(std::string_view bytes);
    [[nodiscard]] Result<void> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The whole file at once.
[[nodiscard]] Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                           std::string_view file);

}  // namespace wrenholm
