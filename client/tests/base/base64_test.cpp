/*
 * Checks base64_encode and base64_decode against fixed text pairs, a round trip of every byte
 * value at each length remainder, and the exact message strict decoding gives for each kind of
 * malformed input.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenholm {
namespace {

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The two-NUL case is built with an explicit length, since the literal alone would stop at the
    // first NUL and give an empty string.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        const auto decoded = base64_decode(c.text);
        // ASSERT ends the test here, so *decoded is never read from an error result.
        ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, c.bytes);
    }
}

TEST(Base64, EveryByteRoundTrips) {
    std::string all;
    // all holds the bytes 0 to 255 in order; cutting n from 0 to 6 gives lengths 256 down to 250,
    // so each remainder modulo 3, and with it each padding form, comes up at least twice.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    for (std::size_t n = 0; n <= 6; ++n) {
        const std::string bytes = all.substr(0, all.size() - n);
        // value() throws, failing the test, if the decoder refuses what the encoder wrote.
        EXPECT_EQ(base64_decode(base64_encode(bytes)).value(), bytes);
    }
}

TEST(Base64, StrictDecodingRefusesNonCanonicalText) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Length is checked first: "Zm9v\n" is five bytes, so it fails on length, not on the newline,
    // while "Zg=\n" has four and fails on padding followed by another byte. Offsets count bytes
    // from 0.
    const Case cases[] = {
        {"Zg", "invalid Base64: length is not a multiple of 4"},
        {"Zg=", "invalid Base64: length is not a multiple of 4"},
        {"Zm9vY", "invalid Base64: length is not a multiple of 4"},
        {"Zm9v\n", "invalid Base64: length is not a multiple of 4"},
        {"Zh==", "invalid Base64: non-zero padding bits"},
        {"Zm9=", "invalid Base64: non-zero padding bits"},
        {"Z===", "invalid Base64: misplaced padding"},
        {"====", "invalid Base64: misplaced padding"},
        {"Zg==Zg==", "invalid Base64: misplaced padding"},
        {"Zg=\n", "invalid Base64: misplaced padding"},
        {"Zm9 ", "invalid Base64: invalid character at offset 3"},
        {" Zm9", "invalid Base64: invalid character at offset 0"},
        {"Zm9v\r\nZm", "invalid Base64: invalid character at offset 4"},
        {"Zm-v", "invalid Base64: invalid character at offset 2"},
        {"Zm_v", "invalid Base64: invalid character at offset 2"},
        {"Zm9\x80", "invalid Base64: invalid character at offset 3"},
    };
    for (const auto& c : cases) {
        const auto decoded = base64_decode(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error().message, c.error) << c.text;
    }
}

}  // namespace
}  // namespace wrenholm
