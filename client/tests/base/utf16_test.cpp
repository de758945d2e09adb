#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenholm {
namespace {

TEST(Utf16, WritesLittleEndianUnitsWithSurrogatePairsAndNoByteOrderMark) {
    EXPECT_EQ(utf16le_from_utf8(""), "");
    EXPECT_EQ(utf16le_from_utf8("a\r\n"), std::string("a\0\r\0\n\0", 6));
    EXPECT_EQ(utf16le_from_utf8("给"), "\xD9\x7E");                   // U+7ED9
    EXPECT_EQ(utf16le_from_utf8("\xC3\xA9"), std::string("\xE9\0", 2));  // U+00E9
    EXPECT_EQ(utf16le_from_utf8("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));  // U+1F600
    EXPECT_EQ(utf16le_from_utf8("\xFF"), "\xFD\xFF");                   // ill-formed: U+FFFD
}

}  // namespace
}  // namespace wrenholm
