#include "context/url_pattern.h"

namespace wrenholm {

Result<UrlPattern> UrlPattern::parse(std::string_view source) {
    auto refuse = [&](std::string_view why) {
        return fail("unsupported origin pattern \"" + std::string(source) + "\": " + std::string(why));
    };
    if (source.find('*') != std::string_view::npos) return refuse("wildcards are not supported");
    auto url = Url::parse(source);
    if (!url) return refuse(url.error().message);
    if (url->scheme() != "https") return refuse("the scheme must be https");
    if (url->host().empty()) return refuse("a host is required");
    if (!url->username().empty() || !url->password().empty()) return refuse("credentials are not supported");
    if (url->port()) return refuse("only the default port is supported");
    if (url->pathname() != "/" || url->query() || url->fragment()) return refuse("a path, query or fragment is not supported");
    return UrlPattern(std::string(source), std::string(url->host()));
}

bool UrlPattern::matches(const Url& url) const {
    // Credentials in a page URL do not change its origin, so they do not change the answer.
    return url.scheme() == "https" && url.host() == host_ && !url.port();
}

}  // namespace wrenholm
