#include "base/siphash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace wrenholm {
namespace {

constexpr std::uint64_t reference_k0 = 0x0706050403020100ULL;  // key bytes 00 01 … 0f
constexpr std::uint64_t reference_k1 = 0x0f0e0d0c0b0a0908ULL;

std::string ramp(std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// The digest as bytes in output order (h1 then h2, each little-endian), in hex.
std::string digest_bytes_hex(const SipHash128& h) {
    std::string text;
    char byte[3];
    for (const std::uint64_t word : {h.h1, h.h2}) {
        for (int i = 0; i < 8; ++i) {
            std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>((word >> (8 * i)) & 0xff));
            text += byte;
        }
    }
    return text;
}

// SipHash-2-4 with 128-bit output: vectors of the reference implementation (messages 00 01 02 …
// of the given length). The lengths cover every tail size and several whole blocks.
TEST(SipHash128, MatchesReferenceVectorsFor24) {
    struct Case {
        std::size_t length;
        const char* digest;
    };
    const Case cases[] = {
        {0, "a3817f04ba25a8e66df67214c7550293"},  {1, "da87c1d86b99af44347659119b22fc45"},
        {2, "8177228da4a45dc7fca38bdef60affe4"},  {3, "9c70b60c5267a94e5f33b6b02985ed51"},
        {4, "f88164c12d9c8faf7d0f6e7c7bcd5579"},  {5, "1368875980776f8854527a07690e9627"},
        {6, "14eeca338b208613485ea0308fd7a15e"},  {7, "a1f1ebbed8dbc153c0b84aa61ff08239"},
        {8, "3b62a9ba6258f5610f83e264f31497b4"},  {9, "264499060ad9baabc47f8b02bb6d71ed"},
        {15, "5493e99933b0a8117e08ec0f97cfc3d9"}, {16, "6ee2a4ca67b054bbfd3315bf85230577"},
        {17, "473d06e8738db89854c066c47ae47740"}, {31, "2939b0183223fafc1723de4f52c43d35"},
        {63, "5150d1772f50834a503e069a973fbd7c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(digest_bytes_hex(siphash128(ramp(c.length), reference_k0, reference_k1, 2, 4)), c.digest)
            << "length " << c.length;
    }
}

// SipHash-1-3 with 128-bit output, the variant the front-end table hashes with. The empty message
// is the vector of the Rust siphasher crate; the others are the pinned vectors of a public Rust
// crate's fingerprint tests (same key), given there as the 128-bit number h2:h1.
TEST(SipHash128, MatchesPublishedVectorsFor13) {
    struct Case {
        std::string message;
        std::uint64_t h2;
        std::uint64_t h1;
    };
    const Case cases[] = {
        {"", 0x013030dd6adb62fdULL, 0xbea58827b2bc7ee7ULL},
        {"a", 0x678aae375dd72f49ULL, 0xa84f7c63de373c08ULL},
        {"abc", 0x01d65f4901d5d4b2ULL, 0xe81efa46153f7543ULL},
        {ramp(15), 0x09017e1eeccd2129ULL, 0x6c52bdb205557ec1ULL},
        {ramp(64), 0xc2666aba59a7c84eULL, 0x36a54a4bf2de5312ULL},
        {ramp(255), 0xe93ebbaed065a4f1ULL, 0xa558210ac1a428f5ULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(siphash128(c.message, reference_k0, reference_k1), (SipHash128{c.h1, c.h2}))
            << "length " << c.message.size();
    }
    EXPECT_EQ(digest_bytes_hex(siphash128("", reference_k0, reference_k1, 1, 3)), "e77ebcb22788a5befd62db6add303001");
}

}  // namespace
}  // namespace wrenholm
