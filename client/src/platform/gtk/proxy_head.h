#pragma once

// How the proxy judges the head of a connection's first request before libsoup reads a byte of it:
// text alone, so that it can be tried on any bytes (client/fuzz/targets/proxy_head.cpp).

#include <cstddef>
#include <span>
#include <string_view>

namespace wrenholm {

// The Proxy-Authenticate value of a 407: Basic, for the password of the proxy's address.
inline constexpr std::string_view kProxyChallenge = "Basic realm=\"wrenholm\"";

// What the bytes a peer sent so far say about its request head.
enum class HeadVerdict {
    Incomplete,     // the head has not ended yet
    Proxy,          // a whole head with an absolute address or a CONNECT authority, and the password
    NoHost,         // a whole head that asks for a path alone, as from a server
    NoCredentials,  // a whole head in a proxy's form without exactly one Proxy-Authorization, the right one
    Malformed,      // a request line that is empty or not "METHOD TARGET HTTP/1.1", or a NUL in the head
    TooLarge,       // no end within the limit
};

// Judges the head at the start of `received` as libsoup's server will read it: one empty line ahead of
// the request line is passed over (a second is an empty request line), and the head ends at the first
// empty line after the request line. A request line is judged as soon as it has ended, the rest once the
// head has. `authorization` is the whole Proxy-Authorization value the proxy expects.
[[nodiscard]] HeadVerdict check_request_head(std::string_view received, std::size_t max_head,
                                             std::string_view authorization);

// Follows a head as its bytes arrive, looking at each byte once, and tells when check_request_head on
// all of them can say more than Incomplete, so that a head that comes a byte at a time is judged whole
// only when that may change something, whatever its length. It keeps check_request_head's reading of
// where the request line and the head end: one empty line ahead of the request line passed over, the end
// at the first "\n\n" or "\n\r\n" from the request line's line feed on.
class HeadArrival {
public:
    explicit HeadArrival(std::size_t max_head) : max_head_(max_head) {}

    // Takes the bytes that came after those taken so far. True when check_request_head on all of them may
    // say more than Incomplete: the request line ended among these bytes, the head has ended, or the
    // bytes have reached `max_head`. Otherwise it says Incomplete.
    bool take(std::string_view more);
    [[nodiscard]] std::size_t seen() const { return seen_; }
    // The fewest bytes more after which check_request_head may say more than Incomplete; fewer leave it
    // Incomplete, whatever they are. 1 while the request line goes on (any byte may end it) and after a
    // line feed or a line feed and a carriage return (the next may end the head), 2 elsewhere ("\n\n"
    // is the shortest end), never past `max_head`.
    [[nodiscard]] std::size_t fewest_that_may_decide() const;

private:
    std::size_t max_head_;
    std::size_t seen_ = 0;
    char first_ = 0;
    char last_ = 0;
    char before_last_ = 0;
    bool line_ended_ = false;
    bool head_ended_ = false;
};

// Whether a request's Proxy-Authorization values are exactly one, `expected` (compared in constant time).
// A second value, even the right one after a wrong one, is refused: two parsers could each take another.
[[nodiscard]] bool credentials_match(std::span<const std::string_view> given, std::string_view expected);

}  // namespace wrenholm
