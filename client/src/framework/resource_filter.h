#pragma once

#include <string_view>

namespace wrenholm {

// Whether a request URI matches a web view's resource filter: the filter's text, where each "*" stands
// for any run of characters (none included), as WebView2 reads its filters. "https://host/*" takes
// every request to that host; a filter without "*" takes only its own URI.
[[nodiscard]] bool uri_matches_filter(std::string_view uri, std::string_view filter);

}  // namespace wrenholm
