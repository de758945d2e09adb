// The mapping of a main web view request (method, line feed, URL) to the paths the responder
// answers it from. A mapped path is relative and free of "." and ".." segments in both of its
// forms, the same request always maps the same way, and the direct reading of plain URIs agrees
// with the URL parser's.

#include <string>
#include <string_view>

#include "delivery/asset_responder.h"
#include "fuzz_support.h"

using namespace wrenholm;

namespace {

bool has_dot_segment(std::string_view path) {
    while (true) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment == "." || segment == "..") return true;
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

void check_relative(std::string_view path) {
    FUZZ_CHECK(!path.empty());
    FUZZ_CHECK(!path.starts_with('/'));
    FUZZ_CHECK(!has_dot_segment(path));
    FUZZ_CHECK(fuzz::stays_inside(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto split = text.find('\n');
    const std::string_view method = split == std::string_view::npos ? "GET" : text.substr(0, split);
    const std::string_view uri = split == std::string_view::npos ? text : text.substr(split + 1);

    const auto paths = map_request_to_asset_path(method, uri);
    const auto again = map_request_to_asset_path(method, uri);
    FUZZ_CHECK(paths.has_value() == again.has_value());
    FUZZ_CHECK(paths == map_request_by_url_parser(method, uri));
    if (!paths) return 0;
    FUZZ_CHECK(paths->raw() == again->raw() && paths->decoded() == again->decoded());
    FUZZ_CHECK(method == "GET" || method == "HEAD");
    check_relative(paths->raw());
    check_relative(paths->decoded());
    FUZZ_CHECK(paths->decoded().find_first_of(std::string_view("\\\0%", 3)) == std::string::npos);
    return 0;
}
