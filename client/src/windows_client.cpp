#include "windows_client.h"

#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/log_sink.h"
#include "framework/ports.h"
#include "framework/worker_pool_threads.h"
#include "platform/win/desktop_win.h"
#include "platform/win/dialogs_win.h"
#include "platform/win/event_loop_win.h"
#include "platform/win/file_system_win.h"
#include "platform/win/http_client_win.h"
#include "platform/win/monitors_win.h"
#include "platform/win/process_launcher_win.h"
#include "platform/win/system_win.h"
#include "platform/win/unique_handle.h"
#include "platform/win/webview2_environment.h"
#include "platform/win/webview2_profile.h"
#include "startup/startup.h"
#include "build_settings.h"

namespace wrenholm {
namespace {

// The web views of the windows. WebView2's environment starts with the first window, so a launch
// that only hands its arguments over starts no browser process. Where WebView2 cannot start, every
// window gets that reason, and the start-up ends as for any window that cannot be made.
// WebView2 keeps the online front end's cookies and storage between runs (a teacher stays signed in),
// in the local application data folder (webview2_profile_folder).
HostedWebViewFactory web_views(EventLoopWin& loop, const LogSink& log) {
    auto made = std::make_shared<std::optional<Result<HostedWebViewFactory>>>();
    return [made, &loop, log](const HostedWebViewStart& start) -> Result<std::unique_ptr<HostedWebView>> {
        if (!*made) {
            auto profile = webview2_profile_folder(build_settings::app_identifier);
            *made = profile ? make_webview2_factory(*profile, &loop, log)
                            : Result<HostedWebViewFactory>(fail(profile.error()));
        }
        if (!**made) return fail((*made)->error());
        return (***made)(start);
    };
}

}  // namespace

int run_windows_client(const BuiltinAssets& assets) {
    // A start-up lock that the client gives up without releasing it (a later launch that handed over)
    // is held until the process ends right after this returns, as the system holds the mutex of a
    // process that ends holding it.
    std::unique_ptr<LockGuard> lock_kept_to_the_end;
    const LogSink log = write_line_to_stderr;
    use_per_monitor_dpi();
    // COM on the loop thread, single-threaded, as WebView2 and the shell want it there.
    const ComApartment com = enter_com_apartment(COINIT_APARTMENTTHREADED);
    auto made_loop = EventLoopWin::create(log);
    if (!made_loop) {
        log(made_loop.error().message);
        return kFatalExitCode;
    }
    EventLoopWin& loop = **made_loop;
    WorkerPoolThreads workers(WorkerPoolThreads::kDefaultThreads, log);
    ProcessLauncherWin processes([&loop] { return loop.now(); });
    SystemWin system([&loop](Task task) { loop.post(std::move(task)); });
    DesktopWin desktop(loop, web_views(loop, log));
    DialogsWin dialogs(loop);
    FileSystemWin files;
    HttpClientWin http;
    ClientHooks hooks;
    hooks.log = log;
    hooks.abandon_lock = [&lock_kept_to_the_end](std::unique_ptr<LockGuard> lock) {
        lock_kept_to_the_end = std::move(lock);
    };
    return client_main(Platform{loop, workers, desktop, dialogs, system, files, http, processes}, assets,
                       std::move(hooks));
}

}  // namespace wrenholm
