/*
 * Matches a URI against a filter in which each "*" takes any run of characters, none included.
 */
#include "framework/resource_filter.h"

namespace wrenholm {

bool uri_matches_filter(std::string_view uri, std::string_view filter) {
    // Greedy wildcard match with backtracking to the last "*": linear in practice for "scheme://host/*".
    std::size_t u = 0;
    std::size_t f = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (u < uri.size()) {
        if (f < filter.size() && filter[f] == '*') {
            star = f++;
            resume = u;
        } else if (f < filter.size() && filter[f] == uri[u]) {
            ++f;
            ++u;
        } else if (star != std::string_view::npos) {
            f = star + 1;
            u = ++resume;
        } else {
            return false;
        }
    }
    while (f < filter.size() && filter[f] == '*') ++f;
    // Stars left at the filter's end match nothing, so "a*" accepts "a".
    return f == filter.size();
}

}  // namespace wrenholm
