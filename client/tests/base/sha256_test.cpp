/*
 * Checks SHA-256 against known digests, including the empty message and one with an embedded zero
 * byte. It also checks the streaming hasher over a million bytes, its reuse after finish() and
 * after a move, and lower-case hex encoding.
 */
#include "base/sha256.h"

#include "base/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenholm {
namespace {

TEST(Sha256, KnownVectors) {
    struct Case {
        std::string message;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sha256_hex(c.message), c.hex);
        EXPECT_EQ(hex_encode(sha256_digest(c.message)), c.hex);
    }
}

TEST(Sha256, StreamsAMillionBytes) {
    Sha256 hasher;
    const std::string chunk(1000, 'a');
    // 1000 updates of 1000 'a's give the million-byte message of a known vector.
    for (int i = 0; i < 1000; ++i) hasher.update(chunk);
    EXPECT_EQ(hasher.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    // finish() starts a new message, and how a message is cut into pieces does not matter.
    hasher.update("a");
    hasher.update("");
    hasher.update("bc");
    const Sha256Digest digest = hasher.finish();
    EXPECT_EQ(digest, sha256_digest("abc"));
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);

    // The moved-to hasher continues from the fresh state finish() left, so hashing "abc" gives the
    // one-shot digest.
    Sha256 moved = std::move(hasher);
    moved.update("abc");
    EXPECT_EQ(moved.finish_hex(), sha256_hex("abc"));
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
    EXPECT_EQ(hex_encode(std::string_view("")), "");
    EXPECT_EQ(hex_encode(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
    // 0xBE is written in upper case to show the output is lower case regardless.
    const std::uint8_t bytes[] = {0xde, 0xad, 0xBE, 0xef};
    EXPECT_EQ(hex_encode(bytes), "deadbeef");
}

}  // namespace
}  // namespace wrenholm
