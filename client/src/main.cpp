// The program on a Linux desktop: GTK 3 + WebKitGTK for windows and pages, POSIX for the rest.

#include <cstdio>

#include "frontend_assets.h"
#include "framework/ports.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/gtk_event_loop.h"
#include "platform/gtk/gtk_worker_pool.h"
#include "platform/gtk/system_gtk.h"
#include "platform/posix/posix_environment.h"
#include "shell/startup.h"

namespace {

// WebKit keeps the online front end's cookies and storage beside the client's own settings, so that
// a teacher stays signed in between runs.
std::filesystem::path website_data_dir(wrenholm::System& system) {
    auto data = system.app_data_dir("cn.quorvane.wrenholm");
    return data ? *data / "webview" : std::filesystem::path();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace wrenholm;
    if (auto started = start_gtk_on_x11(); !started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return kFatalExitCode;
    }
    GtkEventLoop loop;
    GtkWorkerPool workers;
    SystemGtk system(PosixEnvironment::of_process(argc, argv), [&loop](Task task) { loop.post(std::move(task)); });
    GtkDesktop desktop(loop, GtkDesktopOptions{.website_data_dir = website_data_dir(system), .tray_icon_folder = {}});
    GtkDialogs dialogs(loop);
    return client_main(Platform{loop, workers, desktop, dialogs, system}, frontend_assets());
}
