#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "framework/event_loop.h"
#include "framework/webview.h"

namespace wrenholm {

// Where the answer to a handed-over request goes: a response, or none to fetch it from the network.
// Always called on the loop thread, exactly once. A body that streams is read by whoever sends it on
// (body_input_stream), off the loop thread.
using ResourceAnswerSink = std::function<void(std::optional<WebResourceResponse> answer)>;

// The reply given to a web view's resource handler for a request that the loopback proxy handed over.
// It may be answered from any thread: on the loop thread the answer goes to the sink at once, from another
// thread it is posted to the loop thread and given to the sink there.
// A reply dropped unanswered sends the request to the network.
class LoopResourceReply final : public ResourceReply {
public:
    LoopResourceReply(EventLoop& loop, ResourceAnswerSink sink);
    ~LoopResourceReply() override;
    LoopResourceReply(const LoopResourceReply&) = delete;
    LoopResourceReply& operator=(const LoopResourceReply&) = delete;

    void respond(WebResourceResponse response) override;
    void pass_to_network() override;

private:
    void answer(std::optional<WebResourceResponse> response);

    EventLoop& loop_;
    std::mutex mutex_;
    ResourceAnswerSink sink_;  // empty once answered
};

}  // namespace wrenholm
