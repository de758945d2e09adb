#include <gtest/gtest.h>

#include "shell/site_files.h"

namespace wrenholm {
namespace {

// Whatever host the build names is the one the files give, and it never ends the XML element early.
TEST(SiteFiles, NameTheHostTheyAreGiven) {
    EXPECT_EQ(robots_txt("lines-one.example.net"),
              "User-agent: *\nAllow: /\nSitemap: https://lines-one.example.net/sitemap.xml\n");
    EXPECT_EQ(sitemap_xml("lines-one.example.net"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
              "  <url>\n"
              "    <loc>https://lines-one.example.net/</loc>\n"
              "    <changefreq>weekly</changefreq>\n"
              "  </url>\n"
              "</urlset>\n");
    EXPECT_NE(sitemap_xml("a<b>&c").find("<loc>https://a&lt;b&gt;&amp;c/</loc>"), std::string::npos);
}

}  // namespace
}  // namespace wrenholm
