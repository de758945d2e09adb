#include "platform/gtk/resource_routing.h"

#include <mutex>
#include <utility>

namespace wrenholm {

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
    // The usual answer comes from the handler on the loop thread: it goes on at once, not after another turn
    // of the loop behind whatever the page has queued there meanwhile.
    if (loop_.is_loop_thread()) {
        sink(std::move(response));
        return;
    }
    loop_.post([sink = std::move(sink), response = std::move(response)]() mutable { sink(std::move(response)); });
}

}  // namespace wrenholm
