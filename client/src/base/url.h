#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenholm {

// A URL as browsers read it: the WHATWG URL Standard's basic URL parser and serialiser, so that what
// the client decides about a page's URL (its origin, host, path) agrees with what the web view sees.
//
// Left out on purpose: internationalised domain names. A special URL whose host is not plain ASCII
// after percent-decoding, or has a label beginning with "xn--", needs IDNA mapping and Punycode,
// which this client never meets on its own hosts; such URLs fail with "international domain names
// are not supported" instead of being misread. Input must be UTF-8; invalid sequences are read as
// U+FFFD, as a browser's UTF-8 decoder would.
//
// Two details read as Node.js 20 reads them: "^" stays literal in paths, and spaces at the end of an
// opaque path ("data:a ?x") are kept by the parser and only dropped when a setter removes the query
// and fragment behind them.
class Url {
public:
    // Parses `input`, resolved against `base` when it is relative. The error text is one short
    // English phrase that names what is wrong but never repeats the input, which may hold a password.
    static Result<Url> parse(std::string_view input, const Url* base = nullptr);

    const std::string& href() const { return href_; }
    std::string_view scheme() const { return scheme_; }
    std::string_view username() const { return username_; }
    std::string_view password() const { return password_; }
    // The serialised host: a lower-case domain, a dotted IPv4 address, an IPv6 address in brackets,
    // an opaque host of a non-special URL, or "" when there is none (or it is empty, as in file:///).
    std::string_view host() const { return host_ ? std::string_view(*host_) : std::string_view(); }
    // Absent when the URL names no port or names its scheme's default port.
    std::optional<std::uint16_t> port() const { return port_; }
    std::string pathname() const;
    // "?" and the query, or "" when the query is absent or empty.
    std::string_view search() const;
    // "#" and the fragment, or "" when the fragment is absent or empty.
    std::string_view hash() const;
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;
    // "scheme://host[:port]" for http, https, ws, wss and ftp; for blob: the origin of the inner URL
    // when that is http or https; "null" for every other URL, file: and custom schemes included.
    std::string origin() const;
    bool is_special() const;
    bool has_opaque_path() const { return has_opaque_path_; }

    // The setters of the URL API. set_pathname does nothing on a URL with an opaque path.
    void set_pathname(std::string_view value);
    void set_search(std::string_view value);
    void set_hash(std::string_view value);

private:
    friend class UrlParser;
    Url() = default;

    void serialise();
    void strip_trailing_spaces_from_opaque_path();

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    bool has_opaque_path_ = false;
    std::string opaque_path_;
    std::vector<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string href_;
};

}  // namespace wrenholm
