#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "delivery/resource_manifest.h"

namespace wrenholm {
namespace {

constexpr std::string_view kDigest = "d25da0dda442fe2da469d00e28e7ae295d8ce8bf08efd64fe7d115ccc357d007";

std::string entry(std::string_view body) { return R"({"files":{"/a.webp":)" + std::string(body) + "}}"; }
std::string sized(std::string_view size) { return entry(R"({"sha256":"ab","size":)" + std::string(size) + "}"); }

TEST(ResourceManifestTest, RefusesTheWholeDocumentForAnyReadingError) {
    const std::vector<std::string> refused = {
        "",
        "   ",
        "null",
        R"("files")",
        R"({"version":1})",
        R"({"files":{},"files":{}})",
        R"({"files":null})",
        R"({"files":[]})",
        R"({"files":"x"})",
        "[]",
        R"([{},{}])",
        R"([[]])",
        entry(R"({"sha256":"ab","size":1,"url":5})"),
        entry(R"({"sha256":"ab","size":1,"url":{}})"),
        sized("-1"),
        sized("-0"),
        sized("1.5"),
        sized("1e3"),
        sized("10.0"),
        sized(R"("10")"),
        sized("null"),
        sized("18446744073709551616"),
        sized("true"),
        entry(R"({"size":1})"),
        entry(R"({"sha256":"ab"})"),
        entry(R"({"sha256":"ab","sha256":"ab","size":1})"),
        entry(R"({"sha256":"ab","size":1,"size":1})"),
        entry(R"({"sha256":"ab","size":1,"url":null,"url":null})"),
        entry(R"({"sha256":7,"size":1})"),
        entry(R"(["ab"])"),
        entry(R"(["ab",1,"/u",4])"),
        entry(R"([1,"ab"])"),
        entry(R"(["ab",1,2])"),
        entry(R"("ab")"),
        entry("null"),
        entry("[]"),
        // The other entries being fine does not save the document.
        R"({"files":{"/b.webp":{"sha256":"ab","size":1},"/a.webp":{"sha256":"ab","size":-1}}})",
        R"({"files":{}} x)",
        R"({"files":{}}{})",
        "\xEF\xBB\xBF" R"({"files":{}})",
        std::string(R"({"files":{}})") + '\0',
        std::string(R"({"files":{"/a)") + '\0' + R"(":{"sha256":"ab","size":1}}})",
        R"({"files":{},})",
        R"({"files":{"/a.webp":{"sha256":"ab","size":1},}})",
        R"({"files" {}})",
        R"({"files":{"/a.webp":{"sha256":"ab" "size":1}}})",
        R"({"files":{"/a.webp":{"sha256":"ab)",
        R"({"files":{})",
        "{\"files\":{\"/\xFF.webp\":{\"sha256\":\"ab\",\"size\":1}}}",
        R"({"files":{"/\ud800.webp":{"sha256":"ab","size":1}}})",
        R"({"skip":)" + std::string(200, '[') + std::string(200, ']') + R"(,"files":{}})",
    };
    for (const std::string& document : refused) {
        SCOPED_TRACE(document);
        EXPECT_FALSE(parse_resource_manifest(document).has_value());
    }
}

TEST(ResourceManifestTest, ReadsBothFormsAndSkipsWhatItDoesNotKeep) {
    struct Case {
        std::string document;
        std::string path;
        std::optional<Resource> expected;  // nothing: the document reads, the path is not in it
    };
    const Resource plain{"ab", 1, std::nullopt};
    const std::vector<Case> cases = {
        {R"({"files":{}})", "a.webp", std::nullopt},
        {R"({"version":1,"files":{"/a.webp":{"sha256":"ab","size":1}}})", "a.webp", plain},
        {R"({"files":{"/a.webp":{"size":1,"sha256":"ab"}},"version":"2"})", "a.webp", plain},
        {R"({"version":2,"files":{"/a.webp":{"sha256":"ab","size":1,"url":null}}})", "a.webp", plain},
        {R"({"x":1,"x":{"y":[1,2.5,-3,null,true,"z"]},"files":{"/a.webp":{"sha256":"ab","size":1,"extra":[1],"extra":2}}})",
         "a.webp", plain},
        {" \t\r\n" + sized("0") + " \t\r\n", "a.webp", Resource{"ab", 0, std::nullopt}},
        {sized("18446744073709551615"), "a.webp", Resource{"ab", 18446744073709551615ull, std::nullopt}},
        {entry(R"({"sha256":"ABC","size":3,"url":"/elsewhere"})"), "a.webp", Resource{"ABC", 3, "/elsewhere"}},
        {entry(R"(["ab",1])"), "a.webp", plain},
        {entry(R"(["ab",1,null])"), "a.webp", plain},
        {entry(R"(["ab",1,"/u"])"), "a.webp", Resource{"ab", 1, "/u"}},
        {R"([{"/a.webp":{"sha256":"ab","size":1}}])", "a.webp", plain},
        {R"({"files":{"/a.webp":{"sha256":"old","size":1},"/a.webp":["ab",1]}})", "a.webp", plain},
        {R"({"files":{"\/a\u002ewebp":{"sha256":"ab","size":1}}})", "a.webp", plain},
        // A key without its leading "/" is kept but can never be found.
        {R"({"files":{"a.webp":{"sha256":"ab","size":1}}})", "a.webp", std::nullopt},
        {R"({"files":{"/assets/a.webp":{"sha256":"ab","size":1}}})", "assets/a.webp", plain},
        {R"({"files":{"/assets/a.webp":{"sha256":"ab","size":1}}})", "Assets/a.webp", std::nullopt},
        {R"({"files":{"/assets/a.webp":{"sha256":"ab","size":1}}})", "assets/a.webp/", std::nullopt},
        {R"({"files":{"/assets/a.webp":{"sha256":"ab","size":1}}})", "assets//a.webp", std::nullopt},
        {R"({"files":{"/a%20b.webp":{"sha256":"ab","size":1}}})", "a b.webp", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document + " " + c.path);
        const auto manifest = parse_resource_manifest(c.document);
        ASSERT_TRUE(manifest.has_value());
        const auto found = find_manifest_resource(c.path, *manifest);
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (!found) continue;
        EXPECT_EQ(found->sha256, c.expected->sha256);
        EXPECT_EQ(found->size, c.expected->size);
        EXPECT_EQ(found->url, c.expected->url);
    }
}

TEST(ResourceManifestTest, ReadsALargeCompactDocument) {
    std::string document = R"({"version":1,"files":{)";
    for (int i = 0; i < 800; ++i) {
        if (i > 0) document += ',';
        document += R"("/assets/bosses/boss_)" + std::to_string(i) + R"(.webp":{"sha256":")" + std::string(kDigest) +
                    R"(","size":)" + std::to_string(1000 + i) + R"(,"url":"/client-resources/)" + std::string(kDigest) +
                    R"(.webp"})";
    }
    document += "}}";
    const auto manifest = parse_resource_manifest(document);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->files.size(), 800u);
    const auto found = find_manifest_resource("assets/bosses/boss_799.webp", *manifest);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size, 1799u);
    EXPECT_EQ(found->url, "/client-resources/" + std::string(kDigest) + ".webp");
}

}  // namespace
}  // namespace wrenholm
