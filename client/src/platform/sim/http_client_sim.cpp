#include "platform/sim/http_client_sim.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace wrenholm {
namespace {

class SimHttpResponse final : public HttpResponse {
public:
    SimHttpResponse(SimHttpAnswer answer, CancelToken cancel) : answer_(std::move(answer)), cancel_(std::move(cancel)) {}

    [[nodiscard]] int status() const override { return answer_.status; }
    [[nodiscard]] std::optional<std::uint64_t> content_length() const override { return answer_.content_length; }

    Result<std::size_t> read(std::span<char> buffer) override {
        if (buffer.empty()) return std::size_t{0};
        if (cancel_.cancelled()) return fail(std::string(kHttpCancelledText));
        if (offset_ == answer_.body.size()) {
            if (answer_.body_error) return fail(*answer_.body_error);
            return std::size_t{0};
        }
        const std::size_t count =
            std::min({buffer.size(), answer_.body.size() - offset_, std::max<std::size_t>(answer_.piece, 1)});
        std::memcpy(buffer.data(), answer_.body.data() + offset_, count);
        offset_ += count;
        return count;
    }

private:
    SimHttpAnswer answer_;
    CancelToken cancel_;
    std::size_t offset_ = 0;
};

}  // namespace

void HttpClientSim::script(std::string url, SimHttpAnswer answer) {
    const std::lock_guard lock(mutex_);
    answers_[std::move(url)] = std::move(answer);
}

void HttpClientSim::script_body(std::string url, std::string body, int status) {
    SimHttpAnswer answer;
    answer.status = status;
    answer.content_length = body.size();
    answer.body = std::move(body);
    script(std::move(url), std::move(answer));
}

std::vector<std::string> HttpClientSim::requested() const {
    const std::lock_guard lock(mutex_);
    return requested_;
}

Result<std::unique_ptr<HttpResponse>> HttpClientSim::get(const HttpRequest& request) {
    WRENHOLM_TRY(recorder_.attempt("http.get", "http.get " + request.url));
    SimHttpAnswer answer;
    {
        const std::lock_guard lock(mutex_);
        requested_.push_back(request.url);
        const auto found = answers_.find(request.url);
        if (found == answers_.end()) return fail("Could not resolve host: no answer is scripted for " + request.url);
        answer = found->second;
    }
    if (request.cancel.cancelled()) return fail(std::string(kHttpCancelledText));
    if (answer.connect_error) return fail(*answer.connect_error);
    return std::unique_ptr<HttpResponse>(std::make_unique<SimHttpResponse>(std::move(answer), request.cancel));
}

}  // namespace wrenholm
