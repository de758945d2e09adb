#pragma once

// Command routes: how a subsystem offers its page commands. Each subsystem exports one table of
// routes; the application's command handler walks the tables, matches the name exactly and runs the
// body. A body takes its arguments from the call in the command's order (the first failing one ends
// the call) and answers the call exactly once. Asynchronous bodies run on a worker, where they take
// their arguments and answer when done.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace wrenholm {

// What a call gets whose web view is not the single web view of a window.
inline constexpr std::string_view kNotAWindowWebview = "current webview is not a WebviewWindow";

enum class CommandMode { sync, async };

// Takes its arguments from the call and answers it exactly once (the router answers for it if it
// throws).
using CommandBody = void (*)(App& app, Invocation& call);

struct CommandRoute {
    std::string_view name;
    CommandMode mode;
    CommandBody body;
};

// Handles the call when a route has its name (true); otherwise leaves it unanswered (false).
// A synchronous body runs now, on the calling (loop) thread; an asynchronous one is moved, call and
// all, into a task on the worker pool.
bool dispatch_with(std::span<const CommandRoute> routes, App& app, Invocation& call);

// The calling window argument: the window whose web view made the call.
[[nodiscard]] Result<std::shared_ptr<Window>> calling_window(App& app, const Invocation& call);

// Answers with a text value or the error.
void answer_text(const Reply& reply, Result<std::string> result);

}  // namespace wrenholm

// Takes one argument of a command body: the value of a successful result
// (`auto x = WRENHOLM_TAKE(call.reply, call.arg<T>("key"));`); a failed one rejects the reply with
// its error, kind and all, and ends the body.
#define WRENHOLM_TAKE(reply, expression) \
    WRENHOLM_TAKE_AS_(reply, expression, WRENHOLM_JOIN_(wrenholm_arg_, __COUNTER__))
#define WRENHOLM_TAKE_AS_(reply, expression, holder)                   \
    __extension__({                                                    \
        auto holder = (expression);                                    \
        if (!holder) return (reply).reject(std::move(holder.error())); \
        std::move(*holder);                                            \
    })
