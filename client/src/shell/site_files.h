#pragma once

#include <string>
#include <string_view>

namespace wrenholm {

// The crawler files of the front end. Both must name the site with an absolute URL, and the site's
// host is a build setting, so the front end does not carry them: the local app origin answers them
// from texts made here from the main host (the maker's own host answers its own copies online).
inline constexpr std::string_view kRobotsPath = "/robots.txt";
inline constexpr std::string_view kSitemapPath = "/sitemap.xml";
inline constexpr std::string_view kRobotsType = "text/plain";
inline constexpr std::string_view kSitemapType = "text/xml";

// Every crawler may read everything; the sitemap is "https://" + host + "/sitemap.xml".
[[nodiscard]] std::string robots_txt(std::string_view main_host);
// One URL, the site's start page, changing weekly.
[[nodiscard]] std::string sitemap_xml(std::string_view main_host);

}  // namespace wrenholm
