#include "context/embedded_asset.h"

#include "base/utf8.h"
#include "context/asset_fixture.h"
#include "test_frontend_assets.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenholm {
namespace {

using testing_assets::fixture_bytes;
using testing_assets::OneEntryTable;
using testing_assets::stored_stream;

TEST(EmbeddedAsset, PathLookupFallsBackAndTypesByRequest) {
    struct Case {
        std::string_view path;
        std::string_view file;  // the fixture file whose bytes come back
        std::string_view mime_type;
    };
    const Case cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"index.html", "/index.html", "text/html"},
        {"/tools/seat-tool", "/tools/seat-tool.html", "text/html"},  // by its content: the path has no extension
        {"/games/math-pk/", "/games/math-pk/index.html", "text/html"},
        {"/games/math-pk", "/games/math-pk/index.html", "text/html"},
        {"native\\picker.html", "/native/picker.html", "text/html"},
        {"/native//picker.html", "/native/picker.html", "text/html"},
        {"/native/./picker.html", "/native/picker.html", "text/html"},
        {"%2Fnative%2Fpicker.html", "/native/picker.html", "text/html"},
        {"/native/picker", "/native/picker.html", "text/html"},
        // ".." is an ordinary segment: no key matches, and the start page answers.
        {"/native/../index.html", "/index.html", "text/html"},
        // The start page answers every miss, typed by its content even where the path says script.
        {"/missing/app.js", "/index.html", "text/html"},
        {"/INDEX.HTML", "/index.html", "text/html"},
        // Escapes are decoded once, here: an escape that decodes to an escape stays one.
        {"%252Fnative%252Fpicker.html", "/index.html", "text/html"},
        {"/favicon.svg", "/favicon.svg", "image/svg+xml"},  // opens with an XML declaration
        {"/vendor/README.md", "/vendor/README.md", "text/html"},
        {"/vendor/noto-sans-sc/LICENSE", "/vendor/noto-sans-sc/LICENSE", "text/html"},
        {"/sitemap.xml", "/sitemap.xml", "text/xml"},
        {"/robots.txt", "/robots.txt", "text/plain"},
        {"/assets/sounds/boxing.mp3", "/assets/sounds/boxing.mp3", "audio/mpeg"},
        {"/assets/pets/cow/9.webp", "/assets/pets/cow/9.webp", "image/webp"},
        {"/native/picker.mjs", "/native/picker.mjs", "text/javascript"},
        {"/client-lines.js", "/client-lines.js", "text/javascript"},
        {"/release-source.json", "/release-source.json", "application/json"},
    };
    for (const Case& c : cases) {
        const auto asset = get_asset_with_fallbacks(test_frontend_assets(), c.path);
        ASSERT_TRUE(asset.has_value()) << c.path;
        EXPECT_EQ(asset->bytes, fixture_bytes(c.file)) << c.path;
        EXPECT_EQ(asset->mime_type, c.mime_type) << c.path;
        EXPECT_FALSE(asset->csp_header.has_value()) << c.path;
    }
}

TEST(EmbeddedAsset, PagesAreReadAsTextWithInvalidBytesReplaced) {
    const std::string raw = fixture_bytes("/broken-encoding.html");
    ASSERT_FALSE(is_valid_utf8(raw));
    const auto page = get_asset_with_fallbacks(test_frontend_assets(), "/broken-encoding.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->bytes, utf8_lossy(raw));
    EXPECT_NE(page->bytes.find("caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD broken"), std::string::npos);
    EXPECT_EQ(page->mime_type, "text/html");

    // Other files come back exactly as stored, whatever their bytes.
    const auto image = get_asset_with_fallbacks(test_frontend_assets(), "/assets/pets/cow/9.webp");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->bytes, fixture_bytes("/assets/pets/cow/9.webp"));
}

TEST(EmbeddedAsset, FailsWithTheRequestPathOnlyWithoutAStartPage) {
    const OneEntryTable table("/robots.txt", stored_stream(test_frontend_assets(), "/robots.txt"));
    struct Case {
        std::string_view path;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "asset not found: index.html"},
        {"/", "asset not found: index.html"},
        {"/tools/seat-tool/", "asset not found: tools/seat-tool"},
        {"%2Fgames%2Fpk", "asset not found: games/pk"},
        {"/%FF.js", "asset not found: \xEF\xBF\xBD.js"},
    };
    for (const Case& c : cases) {
        const auto asset = get_asset_with_fallbacks(table.assets, c.path);
        ASSERT_FALSE(asset.has_value()) << c.path;
        EXPECT_EQ(asset.error().message, c.error);
    }
    EXPECT_EQ(get_asset_with_fallbacks(table.assets, "robots.txt").value().mime_type, "text/plain");
}

TEST(EmbeddedAsset, NativeReadersGetTheNamedFileOrNothing) {
    const BuiltinAssets& assets = test_frontend_assets();
    // Names with escapes are decoded first; names without are taken as they stand.
    for (const std::string_view name : {"release-source.json", "/release-source.json", "./release-source.json",
                                        "release-source.json/", "release-source%2Ejson", "%2Frelease-source.json",
                                        "release%2Dsource.json/"}) {
        const auto file = resolve_embedded_asset(assets, name);
        ASSERT_TRUE(file.has_value()) << name;
        EXPECT_EQ(file->bytes, fixture_bytes("/release-source.json"));
        EXPECT_EQ(file->mime_type, "application/json");
    }
    // A missing data file is missing, not the start page; nor do page fallbacks apply.
    for (const std::string_view name : {"client-resource-manifest.json", "/tools/seat-tool", "games/math-pk/", "RELEASE-SOURCE.JSON"}) {
        EXPECT_FALSE(resolve_embedded_asset(assets, name).has_value()) << name;
    }
    // The local app origin keeps its fallbacks for the same names.
    EXPECT_EQ(get_asset_with_fallbacks(assets, "client-resource-manifest.json").value().bytes, fixture_bytes("/index.html"));
}

TEST(EmbeddedAsset, KeysJoinSegmentsWithSingleSlashes) {
    EXPECT_EQ(asset_key(""), "/");
    EXPECT_EQ(asset_key("/"), "/");
    EXPECT_EQ(asset_key("./."), "/");
    EXPECT_EQ(asset_key("a\\b//c/./d/"), "/a/b/c/d");
    EXPECT_EQ(asset_key("../x/.."), "/../x/..");
    EXPECT_EQ(asset_request_path("/a/"), "a");
    EXPECT_EQ(asset_request_path("//"), "");
    EXPECT_EQ(asset_request_path("%2F"), "");  // emptiness is judged before the leading "/" goes
}

}  // namespace
}  // namespace wrenholm
