#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/cancel_token.h"

namespace wrenholm {

// One GET without a body and without headers of the caller's own. Redirects are never followed: a
// 3xx answer comes back as an ordinary response with its own status.
struct HttpRequest {
    std::string url;
    // Bounds the wait for the response head and each single wait for body data, not the whole
    // transfer, so a large download on a slow but live line is never cut off.
    std::chrono::milliseconds timeout{30000};
    // When set, also bounds the whole request, from the call of get() to the end of the body: a
    // host that keeps each wait short by sending a little at a time is let go all the same.
    std::optional<std::chrono::milliseconds> whole_timeout{};
    // Once cancelled (its owner is going away), the wait for the head and every later read fail at
    // once with kHttpCancelledText instead of waiting out the timeout on a stalled host.
    CancelToken cancel{};
};

inline constexpr std::string_view kHttpCancelledText = "Request cancelled: the client is closing";

// A response whose head has arrived; the body is read in pieces so that callers can bound how much
// they hold and check for cancellation between pieces. Dropping it abandons the rest of the body.
class HttpResponse {
public:
    virtual ~HttpResponse() = default;
    [[nodiscard]] virtual int status() const = 0;
    // The length the head states, if any; nothing checks it against the body actually sent.
    [[nodiscard]] virtual std::optional<std::uint64_t> content_length() const = 0;
    // Up to buffer.size() bytes of the body, returned as soon as any are there; 0 at its end; an
    // error text on a broken body or a timeout. Bytes that arrived before a failure are returned
    // first, the failure on the next call. An empty buffer reads nothing.
    virtual Result<std::size_t> read(std::span<char> buffer) = 0;
};

// Blocking HTTP(S) client, used from worker threads only. One instance may serve several threads,
// each with its own response.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // The response once its head has arrived, or the error text of a failed connection, TLS
    // handshake or timeout.
    virtual Result<std::unique_ptr<HttpResponse>> get(const HttpRequest& request) = 0;
};

}  // namespace wrenholm
