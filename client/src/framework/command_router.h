#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/access_policy.h"
#include "framework/desktop.h"
#include "framework/event_loop.h"
#include "framework/invocation.h"
#include "framework/log_sink.h"

namespace wrenholm {

// Takes one admitted call. Returns false when no command of that name exists; the call must then
// be left unanswered, and the router answers "Command NAME not found".
using CallHandler = std::function<bool(Invocation& call)>;

// The script that settles call `id` in the page that made it; the page bridge defines the receiver.
// A value is written as script-safe compact JSON, an error as a JSON string of its text.
[[nodiscard]] std::string ipc_settle_script(std::uint64_t id, const Result<Json>& answer);

// Turns page messages into calls. For each message, on the loop thread: read the body strictly,
// ask the access policy (before any argument is looked at), then hand an Invocation to the handler.
// Every call that carries an id is answered exactly once: refused, malformed, unknown, failed by an
// exception, answered by its body, or dropped by it. Answers are posted to the loop, which runs the
// settle script in the calling window's web view.
class CommandRouter {
public:
    CommandRouter(EventLoop& loop, Desktop& desktop, std::shared_ptr<const AccessPolicy> access,
                  CallHandler handler, LogSink log);
    ~CommandRouter();
    CommandRouter(const CommandRouter&) = delete;
    CommandRouter& operator=(const CommandRouter&) = delete;

    void dispatch(const IpcMessage& message);

private:
    class Channel;

    [[nodiscard]] Reply reply_for(const std::string& window_label, std::uint64_t id) const;

    std::shared_ptr<Channel> channel_;
    std::shared_ptr<const AccessPolicy> access_;
    CallHandler handler_;
    LogSink log_;
};

}  // namespace wrenholm
