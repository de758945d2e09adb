#include "delivery/content_types.h"

#include <gtest/gtest.h>

#include <string_view>

namespace wrenholm {
namespace {

TEST(ContentTypesTest, TypeFollowsTheLastExtensionCaseInsensitively) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    const Case cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"a.JS", "text/javascript; charset=utf-8"},
        {"assets/bosses/boss_01.WEBP", "image/webp"},
        {"fonts/x.woff2", "font/woff2"},
        {"notes.md", "text/plain; charset=utf-8"},
        {"LICENSE", "application/octet-stream"},           // no dot: the whole path is the extension
        {"a.tar.gz", "application/octet-stream"},          // only the last extension counts
        {"a.", "application/octet-stream"},                // empty extension
        {"a.webmanifest", "application/octet-stream"},     // too long to be in the table
        {"a.j", "application/octet-stream"},               // too short
        {"dir.css/file", "application/octet-stream"},      // folders play no part: "css/file"
        {"js", "text/javascript; charset=utf-8"},          // a bare short name is its own extension
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for_path(c.path), c.type) << c.path;
    }
}

}  // namespace
}  // namespace wrenholm
