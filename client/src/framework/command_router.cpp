#include "framework/command_router.h"

#include <exception>
#include <mutex>
#include <utility>

#include "framework/ipc_body.h"

namespace wrenholm {

std::string ipc_settle_script(std::uint64_t id, const Result<Json>& answer) {
    const std::string value = answer ? to_json_compact_script_safe(*answer) : to_json_compact_script_safe(Json(answer.error().message));
    return "window.__WRENHOLM_IPC__&&window.__WRENHOLM_IPC__.settle(" + std::to_string(id) + "," +
           (answer ? "true" : "false") + "," + value + ")";
}

// Carries answers from any thread to the loop. It outlives the router in the replies that hold it;
// once the router is gone, late answers are dropped instead of reaching a desktop that may be gone.
class CommandRouter::Channel : public std::enable_shared_from_this<Channel> {
public:
    Channel(EventLoop& loop, Desktop& desktop) : loop_(&loop), desktop_(&desktop) {}

    void send(std::string window_label, std::string script) {
        const std::lock_guard lock(mutex_);
        if (!open_) return;
        loop_->post([self = shared_from_this(), label = std::move(window_label), text = std::move(script)] {
            self->evaluate(label, text);
        });
    }

    void close() {
        const std::lock_guard lock(mutex_);
        open_ = false;
    }

private:
    void evaluate(const std::string& window_label, const std::string& script) {
        Desktop* desktop = nullptr;
        {
            const std::lock_guard lock(mutex_);
            if (!open_) return;
            desktop = desktop_;
        }
        // A window closed in the meantime has no page left to answer.
        if (auto window = desktop->find_window(window_label)) window->webview().evaluate_script(script);
    }

    std::mutex mutex_;
    bool open_ = true;
    EventLoop* loop_;
    Desktop* desktop_;
};

CommandRouter::CommandRouter(EventLoop& loop, Desktop& desktop, std::shared_ptr<const AccessPolicy> access,
                             CallHandler handler, LogSink log)
    : channel_(std::make_shared<Channel>(loop, desktop)),
      access_(std::move(access)),
      handler_(std::move(handler)),
      log_(std::move(log)) {}

CommandRouter::~CommandRouter() { channel_->close(); }

Reply CommandRouter::reply_for(const std::string& window_label, std::uint64_t id) const {
    return Reply([channel = channel_, window_label, id](Result<Json> answer) {
        channel->send(window_label, ipc_settle_script(id, answer));
    });
}

void CommandRouter::dispatch(const IpcMessage& message) {
    auto request = parse_ipc_body(message.body);
    if (!request) {
        if (request.error().id) {
            reply_for(message.window_label, *request.error().id).reject(request.error().reason);
        } else if (log_) {
            log_("ignored a page message from window `" + message.window_label + "`: " + request.error().reason);
        }
        return;
    }

    const Reply reply = reply_for(message.window_label, request->id);
    const std::string& command = request->command;
    const Result<void> admitted = access_ ? access_->check(command, message.window_label, message.page_url)
                                          : fail("Command " + command + " not allowed by ACL");
    if (!admitted) return reply.reject(admitted.error().message);
    if (!request->args) return reply.reject(request->args.error().message);

    Invocation call{command, std::move(*request->args), message.window_label, message.page_url, reply};
    bool handled = false;
    // Handlers answer with values; anything thrown still ends the call with an answer.
    try {
        handled = handler_ && handler_(call);
    } catch (const std::exception& e) {
        return reply.reject("command " + command + " failed: " + e.what());
    } catch (...) {
        return reply.reject("command " + command + " failed");
    }
    if (!handled) reply.reject("Command " + command + " not found");
}

}  // namespace wrenholm
