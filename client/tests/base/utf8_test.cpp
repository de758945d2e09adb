#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenholm {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(Utf8, LossyReplacesEachMaximalSubpartOnce) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain 萤石课苑 😀", "plain 萤石课苑 😀"},
        {"\x80", fffd},                                    // lone continuation byte
        {"\xC3", fffd},                                    // two-byte lead at the end
        {"\xE4\xB8", fffd},                                // truncated three-byte form: one error
        {"\xE4\xB8x", fffd + "x"},                         // … also when something follows
        {"\xF0\x9F\x98", fffd},                            // truncated four-byte form
        {"\xC0\xAF", fffd + fffd},                         // overlong: C0 can never start a form
        {"\xE0\x80\xAF", fffd + fffd + fffd},              // overlong three-byte form
        {"\xED\xA0\x80", fffd + fffd + fffd},              // UTF-16 surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},   // above U+10FFFF
        {"\xF5\xFF\xFE", fffd + fffd + fffd},              // bytes that never occur
        {"a\xF1\x80\x80\xE1\x80\xC2" "b", "a" + fffd + fffd + fffd + "b"},
        {"caf\xE9!", "caf" + fffd + "!"},                  // Latin-1 text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_lossy(c.input), c.expected) << ::testing::PrintToString(c.input);
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << ::testing::PrintToString(c.input);
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceButNotTheByteOrderMark) {
    EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80 课堂\xC2\xA0"), "课堂");        // U+3000 and U+00A0
    EXPECT_EQ(trim_unicode_whitespace("\t\n\r\v\f x \xE2\x80\xA8\xC2\x85"), "x");  // U+2028, U+0085
    EXPECT_EQ(trim_unicode_whitespace("\xE1\x9A\x80\xE2\x80\x80y\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F"), "y");
    EXPECT_EQ(trim_unicode_whitespace("\xEF\xBB\xBFtext"), "\xEF\xBB\xBFtext");    // U+FEFF stays
    EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8Bz\xE2\x80\x8B"), "\xE2\x80\x8Bz\xE2\x80\x8B");  // U+200B stays
    EXPECT_EQ(trim_unicode_whitespace(" \xE3\x80\x80 "), "");
    EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
}

TEST(Utf8, CountsCodePoints) {
    EXPECT_EQ(code_point_count(""), 0U);
    EXPECT_EQ(code_point_count("abc"), 3U);
    EXPECT_EQ(code_point_count("萤石课苑"), 4U);
    EXPECT_EQ(code_point_count("😀é"), 2U);
}

TEST(Utf8, PercentDecodesOnlyCompleteEscapes) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"%2Fnative%2fpicker.html", "/native/picker.html"},
        {"%E8%90%A4", "萤"},
        {"%", "%"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%G1x", "%G1x"},
        {"%%41", "%A"},
        {"%252F", "%2F"},  // decoded once only
        {"a%00b", std::string("a\0b", 3)},
        {"%FF", "\xFF"},   // bytes, not yet text
    };
    for (const Case& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace wrenholm
