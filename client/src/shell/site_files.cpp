#include "shell/site_files.h"

namespace wrenholm {
namespace {

// A host is a DNS name, but it comes from a build setting: the few characters that would end the
// element are escaped rather than trusted.
std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

}  // namespace

std::string robots_txt(std::string_view main_host) {
    return "User-agent: *\nAllow: /\nSitemap: https://" + std::string(main_host) + "/sitemap.xml\n";
}

std::string sitemap_xml(std::string_view main_host) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
           "  <url>\n"
           "    <loc>https://" +
           xml_text(main_host) +
           "/</loc>\n"
           "    <changefreq>weekly</changefreq>\n"
           "  </url>\n"
           "</urlset>\n";
}

}  // namespace wrenholm
