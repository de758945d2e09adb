/*
 * Maps an HTTP status code to its standard reason phrase with a binary search over a fixed table.
 * It gives an empty view for codes the table lacks.
 */
#include "framework/reason_phrase.h"

#include <algorithm>
#include <array>
#include <utility>

namespace wrenholm {

std::string_view reason_phrase(int status) {
    // The table must stay in ascending order of status, because the lower_bound below depends on
    // it.
    static constexpr std::array<std::pair<int, std::string_view>, 28> kPhrases{{
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {413, "Content Too Large"},
        {416, "Range Not Satisfiable"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    }};
    // The search lands on the first entry not below the status. For 412 that is 413, which
    // differs, so an unlisted status yields an empty view.
    const auto found = std::ranges::lower_bound(kPhrases, status, {}, &std::pair<int, std::string_view>::first);
    return found != kPhrases.end() && found->first == status ? found->second : std::string_view();
}

}  // namespace wrenholm
