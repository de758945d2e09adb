/*
 * Computes a 128-bit SipHash of a byte string under the key k0, k1. The data is read in 8-byte
 * little-endian words, and each word is pressed into the four-lane SipState with c_rounds of the
 * round function. The two output halves are each folded after d_rounds further rounds. The round
 * counts are parameters, so 2 and 4 give SipHash-2-4.
 */
#include "base/siphash.h"

#include <bit>
#include <cstddef>

namespace wrenholm {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void rounds(int count) {
        for (int i = 0; i < count; ++i) round();
    }

    void compress(std::uint64_t word, int c_rounds) {
        v3 ^= word;
        rounds(c_rounds);
        v0 ^= word;
    }

    [[nodiscard]] std::uint64_t folded() const { return v0 ^ v1 ^ v2 ^ v3; }
};

std::uint64_t load_le(const char* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Byte i lands in bits 8i to 8i+7 whatever the host's byte order, and when count is below
        // 8 the high bytes stay zero.
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return word;
}

}  // namespace

SipHash128 siphash128(std::string_view data, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds) {
    // The 128-bit variant differs from the 64-bit one only in the 0xee tweak of v1 and the second
    // finalisation with 0xdd.
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ 0xeeULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};

    const std::size_t whole = data.size() - data.size() % 8;
    for (std::size_t at = 0; at < whole; at += 8) s.compress(load_le(data.data() + at, 8), c_rounds);

    // The final word holds the remaining 0 to 7 bytes at the bottom and the length mod 256 in the
    // top byte: an 11-byte message puts 3 tail bytes low and 0x0b in bits 56 to 63, and an 8-byte
    // message gets a word holding only the length.
    const std::uint64_t last =
        (static_cast<std::uint64_t>(data.size() & 0xff) << 56) | load_le(data.data() + whole, data.size() - whole);
    s.compress(last, c_rounds);

    s.v2 ^= 0xee;
    s.rounds(d_rounds);
    const std::uint64_t h1 = s.folded();
    s.v1 ^= 0xdd;
    s.rounds(d_rounds);
    return {h1, s.folded()};
}

}  // namespace wrenholm
