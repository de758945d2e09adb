// The URL parser. The input is a URL, or a base URL and a line feed and a URL to resolve against
// it. Whatever parses serialises to a URL that parses again to the same serialisation, and the
// parts it reports are the parts of that serialisation.

#include <string_view>

#include "base/url.h"
#include "fuzz_support.h"

using namespace wrenholm;

namespace {

void check_round_trip(const Url& url) {
    const auto again = Url::parse(url.href());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->href() == url.href());
    FUZZ_CHECK(again->origin() == url.origin());
    FUZZ_CHECK(again->host() == url.host());
    FUZZ_CHECK(again->port() == url.port());
    FUZZ_CHECK(again->pathname() == url.pathname());
    FUZZ_CHECK(again->search() == url.search());
    FUZZ_CHECK(again->hash() == url.hash());
    FUZZ_CHECK(url.href().starts_with(std::string(url.scheme()) + ":"));
    FUZZ_CHECK(url.href().ends_with(url.hash()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto split = text.find('\n');
    if (split == std::string_view::npos) {
        if (const auto url = Url::parse(text)) check_round_trip(*url);
        return 0;
    }
    const auto base = Url::parse(text.substr(0, split));
    if (!base) return 0;
    check_round_trip(*base);
    if (const auto url = Url::parse(text.substr(split + 1), &*base)) {
        check_round_trip(*url);
        // The setters keep a URL one that reads back the same.
        Url changed = *url;
        changed.set_pathname(text.substr(0, split));
        changed.set_search(text.substr(split + 1));
        changed.set_hash(text.substr(0, split));
        check_round_trip(changed);
    }
    return 0;
}
