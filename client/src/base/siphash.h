#pragma once

#include <cstdint>
#include <string_view>

namespace wrenholm {

// The two 64-bit output words of SipHash with 128-bit output, in the order the algorithm produces
// them (h1 is the first eight bytes of the little-endian digest).
struct SipHash128 {
    std::uint64_t h1;
    std::uint64_t h2;

    friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

// SipHash-c-d with 128-bit output over exactly the given bytes. The key is (k0, k1), the two
// little-endian halves of the 16-byte key. The defaults give SipHash-1-3, which the embedded
// front-end table uses; SipHash-2-4 is siphash128(data, k0, k1, 2, 4).
[[nodiscard]] SipHash128 siphash128(std::string_view data, std::uint64_t k0, std::uint64_t k1,
                                    int c_rounds = 1, int d_rounds = 3);

}  // namespace wrenholm
