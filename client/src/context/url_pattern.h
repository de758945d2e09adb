#pragma once

// Patterns for the remote origins that the access table grants: an origin-only text,
// "https://" and a host, with no port, path, query or fragment. Read as a URL Pattern constructor
// string it leaves the path, query and fragment open and the port at the scheme's default, so it
// matches every https page of exactly that host on port 443, whatever its path, query and fragment.
// Wildcards in the host, other ports and paths are refused rather than half-supported.

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace wrenholm {

class UrlPattern {
public:
    [[nodiscard]] static Result<UrlPattern> parse(std::string_view source);

    [[nodiscard]] bool matches(const Url& url) const;
    [[nodiscard]] const std::string& source() const { return source_; }

private:
    UrlPattern(std::string source, std::string host) : source_(std::move(source)), host_(std::move(host)) {}

    std::string source_;
    std::string host_;  // as the URL parser serialises it: lower-case
};

[[nodiscard]] inline Result<UrlPattern> parse_url_pattern(std::string_view source) { return UrlPattern::parse(source); }

}  // namespace wrenholm
