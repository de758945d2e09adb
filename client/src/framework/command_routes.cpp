#include "framework/command_routes.h"

#include <exception>
#include <utility>

namespace wrenholm {
namespace {

// Nothing a body throws leaves the dispatcher: the call is answered with the failure instead
// (a body that answered first keeps its answer).
void run_body(CommandBody body, App& app, Invocation& call) {
    try {
        body(app, call);
    } catch (const std::exception& e) {
        call.reply.reject("command " + call.command + " failed: " + e.what());
    } catch (...) {
        call.reply.reject("command " + call.command + " failed");
    }
}

}  // namespace

bool dispatch_with(std::span<const CommandRoute> routes, App& app, Invocation& call) {
    for (const CommandRoute& route : routes) {
        if (route.name != call.command) continue;
        if (route.mode == CommandMode::sync) {
            run_body(route.body, app, call);
        } else {
            app.spawn([&app, body = route.body, task_call = std::move(call)]() mutable {
                run_body(body, app, task_call);
            });
        }
        return true;
    }
    return false;
}

Result<std::shared_ptr<Window>> calling_window(App& app, const Invocation& call) {
    auto window = app.window(call.window_label);
    if (!window) return fail(std::string(kNotAWindowWebview));
    return window;
}

void answer_text(const Reply& reply, Result<std::string> result) {
    if (!result) return reply.reject(result.error().message);
    reply.resolve(Json(std::move(*result)));
}

}  // namespace wrenholm
