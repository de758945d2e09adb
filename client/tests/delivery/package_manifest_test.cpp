/*
 * Tests the package path rule and the manifest reader and writer. normalize_package_path either
 * refuses a path or returns it unchanged. read_package_manifest accepts an object or a positional
 * array form and skips unknown members. write_package_manifest emits one compact object form, so a
 * round trip drops whatever the reader skipped.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "delivery/package_manifest.h"

namespace wrenholm {
namespace {

TEST(PackagePath, RefusesUnsafeFormsAndReturnsAcceptedOnesUnchanged) {
    struct Case {
        std::string path;
        bool accepted;
    };
    // Refused: empty paths, . and .. segments, and empty segments from leading, trailing or
    // doubled slashes. Also NUL, any percent sign, any backslash, and a colon as second character
    // whatever the first is ("1:x", "::"). A lone ":", a later colon, names that only start with
    // dots, control characters other than NUL, case, spaces and non-ASCII all pass.
    const std::vector<Case> cases = {
        {"", false},
        {".", false},
        {"..", false},
        {"/", false},
        {"/index.html", false},
        {"index.html/", false},
        {"games//a.js", false},
        {"./a.js", false},
        {"games/./a.js", false},
        {"games/.", false},
        {"../a.js", false},
        {"games/../a.js", false},
        {"games/..", false},
        {std::string("a\0b.js", 6), false},
        {"100%.png", false},
        {"a%20b.png", false},
        {"%", false},
        {"games\\a.js", false},
        {"\\", false},
        {"C:", false},
        {"C:a.js", false},
        {"c:/a.js", false},
        {"1:x", false},
        {"::", false},
        {":", true},
        {"ab:c.js", true},
        {"a/b:c", true},
        {".../a.js", true},
        {"..a/b", true},
        {"a/..b", true},
        {".hidden", true},
        {"Games/Index.HTML", true},
        {"pets/猫 1.png", true},
        {"a\x01" "b", true},
        {"overlay-manifest.json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<std::string> normalised = normalize_package_path(c.path);
        if (c.accepted) {
            ASSERT_TRUE(normalised.has_value());
            EXPECT_EQ(*normalised, c.path);
        } else {
            EXPECT_FALSE(normalised.has_value());
        }
    }
}

TEST(PackageManifestReader, ReadsEveryAcceptedForm) {
    struct Case {
        std::string text;
        PackageManifest expected;
    };
    // Members may come in any order with whitespace around the value. A file is an object, whose
    // extra members such as size are ignored, or a two-element array. The array form is version,
    // base_version, then optional deleted and files. Keys match case-sensitively, so "Version" is
    // an unknown member.
    const std::vector<Case> cases = {
        {R"({"version":"2","base_version":"1"})", {"2", "1", {}, {}}},
        {" \t\r\n{\"base_version\":\"1\",\"version\":\"2\"}\n ", {"2", "1", {}, {}}},
        {R"({"version":"2","base_version":"1","deleted":["a.js","b/c.css"],"files":[{"path":"x.js","sha256":"AB"}]})",
         {"2", "1", {"a.js", "b/c.css"}, {{"x.js", "AB"}}}},
        {R"({"extra":{"deep":[1,{"x":null}]},"version":"2","files":[["x.js","ab"]],"base_version":"1","z":null})",
         {"2", "1", {}, {{"x.js", "ab"}}}},
        {R"({"version":"2","base_version":"1","files":[{"sha256":"ab","path":"x.js","size":3}]})",
         {"2", "1", {}, {{"x.js", "ab"}}}},
        {R"(["2","1"])", {"2", "1", {}, {}}},
        {R"(["2","1",["gone.js"]])", {"2", "1", {"gone.js"}, {}}},
        {R"(["2","1",[],[["x.js","ab"],{"path":"y.js","sha256":"cd"}]])", {"2", "1", {}, {{"x.js", "ab"}, {"y.js", "cd"}}}},
        {R"({"version":"","base_version":"","deleted":[],"files":[]})", {"", "", {}, {}}},
        {R"({"Version":"x","version":"2","base_version":"1"})", {"2", "1", {}, {}}},
        // Members of other names are skipped however deep they nest and whatever they repeat.
        {R"({"version":"2","base_version":"1","extra":)" + std::string(200, '[') + R"({"k":1,"k":2})" + std::string(200, ']') +
             R"(,"files":[{"path":"x.js","sha256":"ab","more":)" + std::string(200, '[') + R"({"k":1,"k":2})" + std::string(200, ']') + "}]}",
         {"2", "1", {}, {{"x.js", "ab"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto manifest = read_package_manifest(c.text);
        ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
        EXPECT_EQ(*manifest, c.expected);
    }
}

TEST(PackageManifestReader, RefusesEveryInvalidForm) {
    // Refused: no value, a byte-order mark, anything after the value, and a missing or repeated
    // known member. Also null or other types where a string or array is needed, a file array that
    // is not two strings, an array form shorter than two or longer than four, and invalid UTF-8.
    const std::vector<std::string> cases = {
        "",
        "   ",
        "\xEF\xBB\xBF{\"version\":\"2\",\"base_version\":\"1\"}",
        R"({"version":"2","base_version":"1"} x)",
        R"({"version":"2","base_version":"1"}{})",
        R"({"version":"2"})",
        R"({"base_version":"1"})",
        R"({"version":"2","version":"2","base_version":"1"})",
        R"({"version":"2","base_version":"1","files":[{"path":"a","path":"a","sha256":"x"}]})",
        R"({"version":null,"base_version":"1"})",
        R"({"version":2,"base_version":"1"})",
        R"({"version":"2","base_version":"1","deleted":null})",
        R"({"version":"2","base_version":"1","files":null})",
        R"({"version":"2","base_version":"1","deleted":[null]})",
        R"({"version":"2","base_version":"1","deleted":"a.js"})",
        R"({"version":"2","base_version":"1","files":[{"path":"a.js"}]})",
        R"({"version":"2","base_version":"1","files":[{"path":"a.js","sha256":null}]})",
        R"({"version":"2","base_version":"1","files":["a.js"]})",
        R"({"version":"2","base_version":"1","files":[["a.js"]]})",
        R"({"version":"2","base_version":"1","files":[["a.js","ab","c"]]})",
        R"(["2"])",
        R"(["2","1",[],[],[]])",
        R"(["2","1",null])",
        R"("2")",
        "null",
        "{\"version\":\"\xFF\",\"base_version\":\"1\"}",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_package_manifest(text).has_value());
    }
}

TEST(PackageManifestReader, NamesTheRecordWhereAValueHasTheWrongShape) {
    auto top = read_package_manifest("3");
    ASSERT_FALSE(top.has_value());
    // The message names the record whose shape failed: the whole manifest, or a single file.
    EXPECT_NE(top.error().message.find("struct PackageManifest"), std::string::npos) << top.error().message;
    auto file = read_package_manifest(R"({"version":"2","base_version":"1","files":[7]})");
    ASSERT_FALSE(file.has_value());
    EXPECT_NE(file.error().message.find("struct PackageFile"), std::string::npos) << file.error().message;
}

TEST(PackageManifestWriter, WritesTheCompactFormExactly) {
    EXPECT_EQ(write_package_manifest({"2", "1", {}, {}}), R"({"version":"2","base_version":"1","deleted":[],"files":[]})");
    // Members come out as version, base_version, deleted, files, with list order and digest case
    // kept as given.
    EXPECT_EQ(write_package_manifest({"2", "1", {"b.js", "a.js"}, {{"x/Y.js", "ABCdef"}, {"z.css", "00"}}}),
              R"({"version":"2","base_version":"1","deleted":["b.js","a.js"],)"
              R"("files":[{"path":"x/Y.js","sha256":"ABCdef"},{"path":"z.css","sha256":"00"}]})");
    // Paths are written as they stand, and only what JSON requires is escaped.
    EXPECT_EQ(write_package_manifest({"q\"\\/", "\b\t\n\f\r\x01\x1f\x7f", {"../猫.png"}, {}}),
              "{\"version\":\"q\\\"\\\\/\",\"base_version\":\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\","
              "\"deleted\":[\"../猫.png\"],\"files\":[]}");
}

TEST(PackageManifestWriter, ExtraMembersAreGoneAfterARoundTrip) {
    auto manifest = read_package_manifest(
        R"({ "note": "x", "version": "2", "base_version": "1", "files": [ ["a.js", "AB"] ], "deleted": ["a.js"] })");
    ASSERT_TRUE(manifest.has_value());
    // The array-form file comes out as an object. Reading the result gives back the same manifest.
    const std::string written = write_package_manifest(*manifest);
    EXPECT_EQ(written, R"({"version":"2","base_version":"1","deleted":["a.js"],"files":[{"path":"a.js","sha256":"AB"}]})");
    auto again = read_package_manifest(written);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *manifest);
}

}  // namespace
}  // namespace wrenholm
