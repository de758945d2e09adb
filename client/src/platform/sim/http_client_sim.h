#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/http_client.h"
#include "platform/sim/sim_recorder.h"

namespace wrenholm {

// One scripted answer of the simulated HTTP client.
struct SimHttpAnswer {
    std::optional<std::string> connect_error;  // set: get() fails with this text
    int status = 200;
    std::optional<std::uint64_t> content_length;  // absent: none is stated
    std::string body;
    // Set: after the whole body has been read, the next read fails with this text instead of
    // reporting the end (a connection that broke or stalled).
    std::optional<std::string> body_error;
    // Each read hands out at most this many bytes, so callers see the body in pieces.
    std::size_t piece = 64 * 1024;
};

// The HTTP client of the simulated desktop: answers as scripted per URL, logs "http.get URL" (and
// fails where a test injected a failure of "http.get"). A URL nobody scripted fails as an unknown
// host would; a request whose cancel token is set fails as the real client does, at the GET or at
// the next read. Thread-safe; workers use it.
class HttpClientSim final : public HttpClient {
public:
    explicit HttpClientSim(SimRecorder& recorder) : recorder_(recorder) {}

    // Every later GET of the URL gets this answer (until scripted again).
    void script(std::string url, SimHttpAnswer answer);
    // The answer for a URL, followed by a JSON or text body.
    void script_body(std::string url, std::string body, int status = 200);
    [[nodiscard]] std::vector<std::string> requested() const;

    Result<std::unique_ptr<HttpResponse>> get(const HttpRequest& request) override;

private:
    SimRecorder& recorder_;
    mutable std::mutex mutex_;
    std::map<std::string, SimHttpAnswer, std::less<>> answers_;
    std::vector<std::string> requested_;
};

}  // namespace wrenholm
