#pragma once

#include <filesystem>

#include "base/result.h"
#include "framework/log_sink.h"
#include "platform/win/event_loop_win.h"
#include "platform/win/hosted_web_view.h"
#include "platform/win/webview_win.h"

namespace wrenholm {

// Starts the process's one WebView2 environment, its user data (profile, cache) in `user_data_folder`,
// and returns the factory of the windows' web views over it. Fails with a plain error when the loader
// beside the program or the WebView2 runtime is missing. The environment and each view's controller
// arrive through the thread's messages; the factory dispatches them until its view has its engine, so a
// view it returns is ready, and a view whose engine failed (or did not come within a minute) is an error.
// Meanwhile the loop's own work (its tasks and timers, and so the hand-overs of later launches) waits:
// the window being made is not among the desktop's windows yet. `loop` is the thread's loop.
[[nodiscard]] Result<HostedWebViewFactory> make_webview2_factory(const std::filesystem::path& user_data_folder,
                                                                 EventLoopWin* loop, LogSink log);

}  // namespace wrenholm
