#pragma once

// The one handler of every admitted page command: matches the name exactly, takes the arguments
// in the command's order (the first failing one ends the call) and answers with the body's result
// in the command's reply form, or with its error text. Asynchronous commands move the whole call
// into a task on the worker pool, where the arguments are taken and the call is answered.

#include <span>
#include <string_view>

#include "framework/app.h"

namespace wrenholm {

inline constexpr std::string_view kOfflineEditionOnly = "此功能仅供离线版使用";
// What a call gets whose web view is not the single web view of a window.
inline constexpr std::string_view kNotAWindowWebview = "current webview is not a WebviewWindow";

enum class CommandMode { sync, async };

// Takes its arguments from the call and answers it exactly once (the dispatcher answers for it if
// it throws).
using CommandBody = void (*)(App& app, Invocation& call);

struct CommandRoute {
    std::string_view name;
    CommandMode mode;
    CommandBody body;
};

// The shell's own commands and the edition stubs, in the order of the command table.
[[nodiscard]] std::span<const CommandRoute> shell_command_routes();

// Handles the call when a route has its name (true); otherwise leaves it unanswered (false).
bool dispatch_with(std::span<const CommandRoute> routes, App& app, Invocation& call);

// The application's command handler.
bool dispatch_command(App& app, Invocation& call);

}  // namespace wrenholm
