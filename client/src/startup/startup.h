#pragma once

// The client's entry: start-ups of one user follow one another under the start-up lock, a later
// launch hands its arguments to the running client, the application context is built on a thread
// with a large stack, and the framework's loop runs the application until it exits.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "context/app_context.h"
#include "context/builtin_assets.h"
#include "framework/app.h"
#include "build_settings.h"

namespace wrenholm {

inline constexpr std::string_view kStartupLockName = build_settings::startup_lock_name;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "app-context";

using ContextBuilder = std::function<Result<void>(std::optional<AppContext>& slot, BuiltinAssets assets)>;

// What the program leaves to its defaults and a test replaces.
struct ClientHooks {
    // A fatal start-up error. Default: the message as one line on standard error, then the process
    // ends at once with exit code 101. When an observer returns, client_main returns 101 instead.
    FatalHandler on_fatal;
    // Receives the start-up lock when the process is about to end without giving it up (a later
    // launch that handed over, a failed context builder). Default: it is kept until the process
    // ends, and the system gives it to the next launch then.
    std::function<void(std::unique_ptr<LockGuard>)> abandon_lock;
    // Default: app_context.
    ContextBuilder build_context;
    // The application's log lines. Default: standard error.
    LogSink log;
    // Runs once this process has won the single-instance claim, before the loop starts; a launch that
    // hands over never runs it. What only the running client may start (the web views' network proxy)
    // starts here.
    std::function<void(App& app)> on_instance_claimed;
};

// Runs the client; returns the exit code (0 after a hand-over, 101 after a fatal error, else what
// the loop returns).
int client_main(Platform platform, const BuiltinAssets& assets, ClientHooks hooks = {});

// A later launch's arguments reached the running client: bring the main window forward, unless the
// launch was an autostart ("--autostart", exactly, among its arguments). Loop thread.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// What the framework builds the application from, taken out of the context: the configured windows
// marked for creation, the bridge scripts, the access check by the runtime authority and the
// embedded front end on the local app origin, with the shell's handlers and the setup step. Pages count
// as local only on `local_origin`, the origin the desktop serves them on.
[[nodiscard]] AppSetup app_setup_from(AppContext& context, std::string local_origin, SetupStep setup);

}  // namespace wrenholm
