/*
 * Tests the conversions between UTF-8 text and filesystem paths, and a name's length and prefix
 * counted in bytes or in UTF-16 units, the two ways a platform may count name length. Expectations
 * that differ by platform branch on kNativeNameUnits.
 */
#include "base/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenholm {
namespace {

// True where native path names are byte strings; there, ill-formed UTF-8 survives untouched.
constexpr bool kBytePaths = kNativeNameUnits == NameUnits::Bytes;

TEST(PathText, NonAsciiNamesStayThemselvesThroughAPath) {
    for (const std::string name : {"导出文件.csv", "报表 (1).xlsx", "café.txt", "\xF0\xA0\x80\x80.txt", "a.pdf"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = path_from_utf8("downloads") / path_from_utf8(name);
        EXPECT_EQ(utf8_from_path(path.filename()), name);
        EXPECT_EQ(generic_utf8_from_path(path), "downloads/" + name);
        // The native filename's length in its own units must equal name_length with the default
        // units, so name_length counts what the file system counts.
        EXPECT_EQ(path.filename().native().size(), name_length(name));
    }
}

TEST(PathText, TheGenericFormSeparatesWithSlashesTheNativeFormWithTheSystemsOwn) {
    const std::filesystem::path path = path_from_utf8("用户") / path_from_utf8("下载");
    EXPECT_EQ(generic_utf8_from_path(path), "用户/下载");
    // make_preferred turns the lone slash into the platform's separator, which gives the expected
    // native text.
    const std::string separator = utf8_from_path(std::filesystem::path(std::string(1, '/')).make_preferred());
    EXPECT_EQ(utf8_from_path(path_from_utf8("a/b").make_preferred()), "a" + separator + "b");
    EXPECT_EQ(generic_utf8_from_path(path_from_utf8("a/b").make_preferred()), "a/b");
}

TEST(PathText, IllFormedTextKeepsItsBytesWhereNamesAreBytesAndElseReadsAsReplacement) {
    const std::string text = "a\xFF.txt";
    EXPECT_EQ(utf8_from_path(path_from_utf8(text)), kBytePaths ? text : "a\xEF\xBF\xBD.txt");
}

TEST(PathText, NameLengthCountsBytesOrUtf16Units) {
    struct Case {
        std::string name;
        std::size_t bytes;
        std::size_t utf16;
    };
    // Each character of "导出文件" is 3 bytes and 1 UTF-16 unit, so "导出文件.csv" is 12 + 4 = 16 bytes
    // and 4 + 4 = 8 units.
    const std::vector<Case> cases = {
        {"", 0, 0},
        {"report.pdf", 10, 10},
        {"导出文件.csv", 16, 8},
        {"\xC3\xA9", 2, 1},
        {"\xF0\x9F\x98\x80.png", 8, 6},  // above U+FFFF: a surrogate pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_length(c.name, NameUnits::Bytes), c.bytes);
        EXPECT_EQ(name_length(c.name, NameUnits::Utf16), c.utf16);
    }
}

TEST(PathText, APrefixEndsOnACharacterBoundaryWithinTheLimit) {
    struct Case {
        std::string text;
        std::size_t limit;
        NameUnits units;
        std::string prefix;
    };
    // With a byte limit of 7, two characters fill 6 bytes and a third would need 9, so the prefix
    // is "导出". A limit of 2 fits none and gives "".
    const std::vector<Case> cases = {
        {"导出文件", 7, NameUnits::Bytes, "导出"},
        {"导出文件", 6, NameUnits::Bytes, "导出"},
        {"导出文件", 2, NameUnits::Bytes, ""},
        {"导出文件", 3, NameUnits::Utf16, "导出文"},
        {"导出文件", 9, NameUnits::Utf16, "导出文件"},
        {"a\xF0\x9F\x98\x80" "b", 2, NameUnits::Utf16, "a"},  // the pair is not split
        {"a\xF0\x9F\x98\x80" "b", 3, NameUnits::Utf16, "a\xF0\x9F\x98\x80"},
        {"a\xF0\x9F\x98\x80" "b", 4, NameUnits::Bytes, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.limit));
        EXPECT_EQ(name_prefix(c.text, c.limit, c.units), c.prefix);
    }
}

}  // namespace
}  // namespace wrenholm
