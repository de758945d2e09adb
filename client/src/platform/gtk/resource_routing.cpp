#include "platform/gtk/resource_routing.h"

#include <mutex>
#include <utility>

namespace wrenholm {

bool uri_matches_filter(std::string_view uri, std::string_view filter) {
    // Greedy wildcard match with backtracking to the last "*": linear in practice for "scheme://host/*".
    std::size_t u = 0;
    std::size_t f = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (u < uri.size()) {
        if (f < filter.size() && filter[f] == '*') {
            star = f++;
            resume = u;
        } else if (f < filter.size() && filter[f] == uri[u]) {
            ++f;
            ++u;
        } else if (star != std::string_view::npos) {
            f = star + 1;
            u = ++resume;
        } else {
            return false;
        }
    }
    while (f < filter.size() && filter[f] == '*') ++f;
    return f == filter.size();
}

LoopResourceReply::LoopResourceReply(EventLoop& loop, ResourceAnswerSink sink)
    : loop_(loop), sink_(std::move(sink)) {}

LoopResourceReply::~LoopResourceReply() { answer(std::nullopt); }

void LoopResourceReply::respond(WebResourceResponse response) { answer(std::move(response)); }

void LoopResourceReply::pass_to_network() { answer(std::nullopt); }

void LoopResourceReply::answer(std::optional<WebResourceResponse> response) {
    ResourceAnswerSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = std::exchange(sink_, nullptr);
    }
    if (!sink) return;
    loop_.post([sink = std::move(sink), response = std::move(response)]() mutable { sink(std::move(response)); });
}

}  // namespace wrenholm
