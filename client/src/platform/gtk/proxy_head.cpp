#include "platform/gtk/proxy_head.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wrenholm {
namespace {

constexpr std::string_view kAuthorizationHeader = "Proxy-Authorization";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool names_authorization_header(std::string_view name) {
    return std::ranges::equal(name, kAuthorizationHeader, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

std::string_view trimmed_value(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A character of a method's name (a token).
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A visible character, as a request target is written (bytes past ASCII pass: libsoup reads them as such).
bool is_target_char(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7F;
}

// "METHOD TARGET HTTP/1.1", one space between, without the line's end (a CR may remain). libsoup takes
// more (any run of spaces and tabs between, other versions), but a line in this form it reads as
// written, so what the gate judges is what libsoup will serve. HTTP/1.1 alone: WebKit asks a proxy in
// nothing else, and for HTTP/1.0 libsoup drops the headers a Connection header names, the password too.
bool well_formed_request_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto method_end = line.find(' ');
    if (method_end == 0 || method_end == std::string_view::npos) return false;
    if (!std::ranges::all_of(line.substr(0, method_end), is_token_char)) return false;
    const std::string_view rest = line.substr(method_end + 1);
    const auto target_end = rest.find(' ');
    if (target_end == 0 || target_end == std::string_view::npos) return false;
    if (!std::ranges::all_of(rest.substr(0, target_end), is_target_char)) return false;
    const std::string_view version = rest.substr(target_end + 1);
    return version == "HTTP/1.1";
}

// The Proxy-Authorization values of a head's header lines (after its request line). A folded line
// that continues one of them is joined to its value with one space, as libsoup joins it, so the value
// is the password only if the password is what the folded lines make together.
std::vector<std::string> authorization_values(std::string_view headers) {
    std::vector<std::string> values;
    bool continues_authorization = false;
    while (!headers.empty()) {
        const auto line_end = headers.find('\n');
        std::string_view line = headers.substr(0, line_end);
        headers.remove_prefix(line_end == std::string_view::npos ? headers.size() : line_end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (continues_authorization) values.back() += " " + std::string(trimmed_value(line));
            continue;
        }
        const auto colon = line.find(':');
        continues_authorization = colon != std::string_view::npos && names_authorization_header(line.substr(0, colon));
        if (continues_authorization) values.emplace_back(trimmed_value(line.substr(colon + 1)));
    }
    return values;
}

}  // namespace

bool HeadArrival::take(std::string_view more) {
    bool line_ended_here = false;
    for (const char c : more) {
        const std::size_t at = seen_++;
        if (at == 0) first_ = c;
        if (c == '\n') {
            if (!line_ended_) {
                // The line feed of the one empty line passed over ahead of the request line: "\n" or "\r\n".
                const bool leading_empty_line = at == 0 || (at == 1 && first_ == '\r');
                line_ended_here = line_ended_ = !leading_empty_line;
            } else if (last_ == '\n' || (last_ == '\r' && before_last_ == '\n')) {
                // The request line's own line feed counts as the first of the end: the last two bytes here
                // are never older than it.
                head_ended_ = true;
            }
        }
        before_last_ = last_;
        last_ = c;
    }
    return line_ended_here || head_ended_ || seen_ >= max_head_;
}

std::size_t HeadArrival::fewest_that_may_decide() const {
    if (seen_ >= max_head_) return 1;
    const bool end_may_follow = !line_ended_ || last_ == '\n' || (last_ == '\r' && before_last_ == '\n');
    return std::min<std::size_t>(end_may_follow ? 1 : 2, max_head_ - seen_);
}

bool credentials_match(std::span<const std::string_view> given, std::string_view expected) {
    return given.size() == 1 && given.front().size() == expected.size() &&
           CRYPTO_memcmp(given.front().data(), expected.data(), expected.size()) == 0;
}

HeadVerdict check_request_head(std::string_view received, std::size_t max_head, std::string_view authorization) {
    const auto unfinished = [&] { return received.size() >= max_head ? HeadVerdict::TooLarge : HeadVerdict::Incomplete; };
    // HTTP/1.1 lets a server pass over empty lines ahead of the request line. libsoup's reader passes over
    // one at least, but takes some pairs of them (CRLF then LF, say) for a whole empty head: so one is
    // passed over here, and a second is an empty request line. The end of the head is looked for only
    // after the request line: an empty line before it is no end.
    std::size_t start = 0;
    if (received.starts_with("\r\n")) start = 2;
    else if (received.starts_with('\n')) start = 1;
    const auto line_end = received.find('\n', start);
    if (line_end == std::string_view::npos) return unfinished();
    const std::string_view request_line = received.substr(start, line_end - start);
    if (!well_formed_request_line(request_line)) return HeadVerdict::Malformed;
    // A head ends with an empty line; libsoup takes a bare line feed for a line end too.
    const auto end = std::min(received.find("\n\r\n", line_end), received.find("\n\n", line_end));
    if (end == std::string_view::npos || end >= max_head) return unfinished();
    const std::string_view head = received.substr(0, end + 1);
    // libsoup refuses a head with a NUL in it; one parser of the head stops there, another might not.
    if (head.find('\0') != std::string_view::npos) return HeadVerdict::Malformed;
    const std::string_view target = request_line.substr(request_line.find(' ') + 1);
    if (target.starts_with('/') || target.starts_with('*')) return HeadVerdict::NoHost;
    const auto values = authorization_values(head.substr(line_end + 1));
    const std::vector<std::string_view> views(values.begin(), values.end());
    return credentials_match(views, authorization) ? HeadVerdict::Proxy : HeadVerdict::NoCredentials;
}

}  // namespace wrenholm
