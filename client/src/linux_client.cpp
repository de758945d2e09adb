#include "linux_client.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <sys/resource.h>

#include "framework/log_sink.h"
#include "framework/ports.h"
#include "platform/gtk/desktop_gtk.h"
#include "platform/gtk/dialogs_gtk.h"
#include "platform/gtk/event_loop_gtk.h"
#include "platform/gtk/proxy_server.h"
#include "framework/worker_pool_threads.h"
#include "platform/gtk/system_gtk.h"
#include "platform/gtk/termination_signal.h"
#include "platform/gtk/webkit_painting.h"
#include "platform/net/http_client_curl.h"
#include "platform/posix/file_system_posix.h"
#include "platform/posix/posix_environment.h"
#include "platform/posix/process_launcher_posix.h"
#include "startup/startup.h"
#include "build_settings.h"

namespace wrenholm {
namespace {

using Clock = std::chrono::steady_clock;

// WebKit keeps the online front end's cookies and storage beside the client's own settings, so that
// a teacher stays signed in between runs.
std::filesystem::path website_data_dir(System& system) {
    auto data = system.app_data_dir(std::string(build_settings::app_identifier));
    return data ? *data / "webview" : std::filesystem::path();
}

// The launcher's reading of CLOCK_MONOTONIC (the steady clock's own), when the text is a plain decimal
// number of this boot that is not in the future; anything else would give meaningless times.
std::optional<Clock::time_point> launch_time(const std::string& text, Clock::time_point now) {
    std::int64_t ns = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ns);
    if (error != std::errc{} || end != text.data() + text.size() || ns <= 0) return std::nullopt;
    const Clock::time_point t0{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns))};
    if (t0 > now) return std::nullopt;
    return t0;
}

std::optional<Clock::time_point> load_report_origin(const PosixEnvironment& environment, Clock::time_point started,
                                                   const LogSink& log) {
    if (environment.var("WRENHOLM_REPORT_LOAD") != "1") return std::nullopt;
    const auto t0_text = environment.var("WRENHOLM_T0_NS");
    if (!t0_text) return started;
    if (auto t0 = launch_time(*t0_text, started)) return t0;
    log("WRENHOLM_T0_NS=\"" + *t0_text + "\" is not a CLOCK_MONOTONIC time of this boot; timing from the start");
    return started;
}

// Every connection of the web views' loopback proxy takes descriptors on both of its sides, and the
// usual soft limit of 1,024 is a small part of what the system grants; the hard limit is the user's own.
void raise_descriptor_limit(const LogSink& log) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) log("the limit of open files could not be raised");
}

}  // namespace

int run_linux_client(int argc, char** argv, const BuiltinAssets& assets) {
    const Clock::time_point started = Clock::now();
    // A start-up lock that the client gives up without releasing it (a later launch that handed over)
    // is held here until the process ends right after this returns, much as the kernel holds the lock
    // of a process that ends holding it; kept, not leaked, so that leak checkers stay quiet.
    std::unique_ptr<LockGuard> lock_kept_to_the_end;
    // One log for the whole client: the adapters made before the application write where it writes.
    const LogSink log = write_line_to_stderr;
    raise_descriptor_limit(log);
    PosixEnvironment environment = PosixEnvironment::of_process(argc, argv);
    const auto report_origin = load_report_origin(environment, started, log);
    // Tests record without a microphone from WebKit's made-up devices; never set in use.
    const bool mock_capture_devices = environment.var("WRENHOLM_MOCK_CAPTURE_DEVICES") == "1";
    // The bench of the loopback proxy speaks to it as WebKit does, so it names the proxy's password; the
    // client makes a random one otherwise. Never set in use.
    const std::string proxy_token = environment.var("WRENHOLM_PROXY_TOKEN").value_or("");
    // Before GTK and WebKit start any thread: it may set a variable that the web processes inherit.
    choose_webkit_painting(environment);

    if (auto gtk = start_gtk_on_x11(); !gtk) {
        std::fprintf(stderr, "%s\n", gtk.error().message.c_str());
        return kFatalExitCode;
    }
    EventLoopGtk loop(log);
    WorkerPoolThreads workers(WorkerPoolThreads::kDefaultThreads, log);
    ProcessLauncherPosix processes(environment.vars, [&loop] { return loop.now(); });
    SystemGtk system(std::move(environment), [&loop](Task task) { loop.post(std::move(task)); }, log);
    DesktopGtk desktop(loop, DesktopGtkOptions{.website_data_dir = website_data_dir(system),
                                               .tray_icon_folder = {},
                                               .load_report_origin = report_origin,
                                               .mock_capture_devices = mock_capture_devices});
    DialogsGtk dialogs(loop, log);
    FileSystemPosix files;
    HttpClientCurl http;
    TerminationSignal termination(loop);
    // The first task of the loop, ahead of the application's own start.
    loop.post([&termination] { termination.watch(); });
    ClientHooks hooks;
    hooks.log = log;
    hooks.abandon_lock = [&lock_kept_to_the_end](std::unique_ptr<LockGuard> lock) {
        lock_kept_to_the_end = std::move(lock);
    };
    // The main web view's requests to the maker's hosts reach its resource handler through the proxy;
    // without it they go to the network unchanged, and the client runs on.
    hooks.on_instance_claimed = [&desktop, proxy_token](App& app) {
        LoopbackProxyOptions options;
        options.token = proxy_token;
        options.terminated_hosts = {std::string(build_settings::main_host), std::string(build_settings::app_host)};
        if (auto proxy = desktop.start_loopback_proxy(std::move(options)); !proxy) {
            app.log(proxy.error().prefixed("the loopback proxy could not start").message);
        }
    };
    return client_main(Platform{loop, workers, desktop, dialogs, system, files, http, processes}, assets, std::move(hooks));
}

}  // namespace wrenholm
