/*
 * Checks the two UTF-16 conversions: UTF-8 to little-endian UTF-16 bytes held in a std::string,
 * and UTF-16 units back to UTF-8, with ill-formed input in either direction becoming U+FFFD.
 */
#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenholm {
namespace {

TEST(Utf16, WritesLittleEndianUnitsWithSurrogatePairsAndNoByteOrderMark) {
    EXPECT_EQ(utf16le_from_utf8(""), "");
    // Each unit is two bytes with the low byte first, so ASCII gains a zero byte after it, and no
    // byte order mark leads the output.
    EXPECT_EQ(utf16le_from_utf8("a\r\n"), std::string("a\0\r\0\n\0", 6));
    EXPECT_EQ(utf16le_from_utf8("给"), "\xD9\x7E");                   // U+7ED9
    EXPECT_EQ(utf16le_from_utf8("\xC3\xA9"), std::string("\xE9\0", 2));  // U+00E9
    // A code point above U+FFFF becomes a surrogate pair, high unit first, and each unit is
    // written low byte first.
    EXPECT_EQ(utf16le_from_utf8("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));  // U+1F600
    EXPECT_EQ(utf16le_from_utf8("\xFF"), "\xFD\xFF");                   // ill-formed: U+FFFD
}

TEST(Utf16, ReadsUnitsAsUtf8WithLoneSurrogatesReplaced) {
    struct Case {
        const char* what;
        std::u16string units;
        std::string utf8;
    };
    // In the last case the first high unit has no low unit after it and alone becomes U+FFFD,
    // while the second high unit pairs with the low one.
    const std::vector<Case> cases = {
        {"empty", u"", ""},
        {"ASCII", u"a.csv", "a.csv"},
        {"two and three bytes", u"\u00E9\u5BFC", "\xC3\xA9\xE5\xAF\xBC"},
        {"a pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"a lone high surrogate", std::u16string{u'a', char16_t{0xD83D}, u'b'}, "a\xEF\xBF\xBD" "b"},
        {"a lone low surrogate", std::u16string{char16_t{0xDE00}}, "\xEF\xBF\xBD"},
        {"a high surrogate at the end", std::u16string{u'x', char16_t{0xD800}}, "x\xEF\xBF\xBD"},
        {"two highs, then a low", std::u16string{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_from_utf16(c.units), c.utf8) << c.what;
}

}  // namespace
}  // namespace wrenholm
