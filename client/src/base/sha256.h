#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wrenholm {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of a message fed in pieces, for data that does not sit in memory at once.
// finish() ends the message and leaves the hasher ready for a new one. A moved-from hasher may only
// be destroyed or assigned to.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    [[nodiscard]] Sha256Digest finish();
    // Lower-case hexadecimal text of finish().
    [[nodiscard]] std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

[[nodiscard]] Sha256Digest sha256_digest(std::string_view bytes);
// Lower-case hexadecimal text of the digest: 64 characters.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace wrenholm
