// The yardstick for the client's start-up time: the least a GTK 3 + WebKitGTK program must do to
// show the bootstrap page the way the client shows it. One X11 window of 1600 x 900, one web view,
// the "wrenholm" scheme answered from the same embedded front-end table through the same lookup,
// and nothing else: no bridge, no proxy, no tray. It paints the way the client does: on the CPU where no
// GPU can be reached (platform/gtk/webkit_painting.h), so that the two compare like with like.
//
// With --same-windows it opens the client's three windows the plain way, each with a web view of its
// own and its page loaded at once: the main window as above, and, hidden, the widget (100 x 100,
// undecorated, transparent, above the others, no taskbar button) on "pet-widget.html" and the picker
// (520 x 640) on "native/picker.html". The time is still that of the main window's page.
//
// With --then-online the main window goes on, once its page has loaded, to the online front end of the
// default line (the app host of the build settings), as the client's bootstrap page sends it in a new
// home; memory at rest is then compared over the same pages.
//
// With --time-online (which implies --then-online) the online page's own load is reported as the client
// reports it with WRENHOLM_REPORT_LOAD=1, against the same clock:
//     load-started <url> <ns>      (the time of WebKit's load-started event, printed once committed)
//     load-finished <url> <ns>     (the page and every file it loads before its load event)
//     load-failed <url> <ns>
//     address <url> <ns>           (the view's address changed: at once when the load is asked for)
//     response <url> <ns>          (the head of the answer to the page's own document arrived)
// and --trust-certificate PEM_FILE allows that certificate for the maker's two hosts (and no other),
// for a server on this machine that answers under their names (client/bench/cold_load_ratio.sh).
//
// On the load-finished event of the bootstrap page it prints one line to standard output,
//     load-finished <ns>
// the nanoseconds of CLOCK_MONOTONIC since WRENHOLM_T0_NS (the clock read by the launcher just
// before exec; see exec_with_t0.cpp), or since main() when that variable is absent. It then keeps
// running until it is killed, or exits at once with --exit-after-load (with --time-online, once the
// online page has loaded). A failed load of the bootstrap page, a crashed web process or a closed
// window prints a line to standard error and ends with status 1.

#include "build_settings.h"
#include "context/embedded_asset.h"
#include "frontend_assets.h"
#include "platform/gtk/webkit_painting.h"
#include "platform/posix/posix_environment.h"

#include <gdk/gdk.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr const char* start_uri = "wrenholm://localhost/desktop-bootstrap.html";
constexpr const char* widget_uri = "wrenholm://localhost/pet-widget.html";
constexpr const char* picker_uri = "wrenholm://localhost/native/picker.html";

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The launcher's clock reading, if the variable holds a plain decimal number that is not in the
// future; anything else would give a meaningless time, so it is refused with a line on stderr.
std::optional<std::int64_t> launch_time_from_environment(std::int64_t now) {
    const char* text = std::getenv("WRENHOLM_T0_NS");
    if (text == nullptr) return std::nullopt;
    const std::string_view value(text);
    std::int64_t t0 = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), t0);
    if (error != std::errc{} || end != value.data() + value.size() || t0 <= 0 || t0 > now) {
        std::fprintf(stderr, "WRENHOLM_T0_NS=\"%s\" is not a CLOCK_MONOTONIC time of this boot; timing from main()\n",
                     text);
        return std::nullopt;
    }
    return t0;
}

struct Run {
    std::int64_t t0 = 0;
    bool exit_after_load = false;
    bool then_online = false;
    bool time_online = false;
    std::string online_uri;
    std::optional<std::int64_t> online_started_ns;
    bool online_failed = false;
    bool reported = false;
    bool window_gone = false;
    int exit_status = 0;
};

void stop(Run& run, int status) {
    if (run.exit_status == 0) run.exit_status = status;
    gtk_main_quit();
}

// Answers wrenholm://localhost/<path> from the embedded table. WebKit calls this on the main thread.
void answer_scheme_request(WebKitURISchemeRequest* request, gpointer /*unused*/) {
    std::string error_text;
    try {
        auto asset = wrenholm::get_asset_with_fallbacks(wrenholm::frontend_assets(),
                                                        webkit_uri_scheme_request_get_path(request));
        if (asset) {
            // The stream takes the decoded bytes over instead of copying them.
            auto* bytes = new std::string(std::move(asset->bytes));
            GBytes* data = g_bytes_new_with_free_func(
                bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
            webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(data)),
                                             asset->mime_type.c_str());
            g_object_unref(stream);
            g_bytes_unref(data);
            return;
        }
        error_text = asset.error().message;
    } catch (const std::exception& e) {
        error_text = e.what();
    } catch (...) {
        error_text = "unknown error";
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, error_text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

gboolean on_load_failed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/, const char* uri, GError* error,
                        gpointer data) {
    // The online front end may be out of reach here, as it may be for the client: WebKit shows its
    // error page, which is what the client shows too.
    auto& run = *static_cast<Run*>(data);
    if (run.reported && run.time_online && !run.online_failed) {
        run.online_failed = true;
        std::printf("load-failed %s %lld\n", uri, static_cast<long long>(monotonic_ns() - run.t0));
        std::fflush(stdout);
        std::fprintf(stderr, "load-failed %s: %s\n", uri, error->message);
        return FALSE;
    }
    if (run.reported) return FALSE;
    std::fprintf(stderr, "load-failed %s: %s\n", uri, error->message);
    stop(*static_cast<Run*>(data), 1);
    return FALSE;
}

// The online page's load, in the client's words (see the top of the file).
void report_online_load(Run& run, WebKitWebView* view, WebKitLoadEvent event) {
    const std::int64_t ns = monotonic_ns() - run.t0;
    const char* uri = webkit_web_view_get_uri(view);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        if (!run.online_failed) run.online_started_ns = ns;
        break;
    case WEBKIT_LOAD_REDIRECTED:
        break;
    case WEBKIT_LOAD_COMMITTED:
        if (run.online_started_ns && uri != nullptr) {
            std::printf("load-started %s %lld\n", uri, static_cast<long long>(*run.online_started_ns));
            std::fflush(stdout);
            run.online_started_ns.reset();
        }
        break;
    case WEBKIT_LOAD_FINISHED:
        // WebKit ends a failed load with a finished event too; that is no load of the page.
        if (run.online_failed || uri == nullptr || run.online_uri != uri) break;
        std::printf("load-finished %s %lld\n", uri, static_cast<long long>(ns));
        std::fflush(stdout);
        if (run.exit_after_load) stop(run, 0);
        break;
    }
}

void on_address_changed(WebKitWebView* view, GParamSpec* /*unused*/, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (!run.time_online || !run.reported) return;
    const char* uri = webkit_web_view_get_uri(view);
    std::printf("address %s %lld\n", uri != nullptr ? uri : "", static_cast<long long>(monotonic_ns() - run.t0));
    std::fflush(stdout);
}

void on_document_response(WebKitWebResource* resource, GParamSpec* /*unused*/, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    std::printf("response %s %lld\n", webkit_web_resource_get_uri(resource),
                static_cast<long long>(monotonic_ns() - run.t0));
    std::fflush(stdout);
}

void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* /*unused*/,
                              gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (!run.time_online || !run.reported || resource != webkit_web_view_get_main_resource(view)) return;
    g_signal_connect(resource, "notify::response", G_CALLBACK(on_document_response), &run);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    if (run.time_online && run.reported) {
        report_online_load(run, view, event);
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED || run.reported || run.exit_status != 0) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || std::strcmp(uri, start_uri) != 0) return;
    run.reported = true;
    std::printf("load-finished %lld\n", static_cast<long long>(monotonic_ns() - run.t0));
    std::fflush(stdout);
    if (run.exit_after_load && !run.time_online) {
        stop(run, 0);
    } else if (run.then_online) {
        run.online_uri = "https://" + std::string(wrenholm::build_settings::app_host) +
                         "/?clientVersion=" + std::string(wrenholm::build_settings::package_version);
        webkit_web_view_load_uri(view, run.online_uri.c_str());
    }
}

void on_web_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason reason, gpointer data) {
    std::fprintf(stderr, "web process terminated (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended by the UI process");
    stop(*static_cast<Run*>(data), 1);
}

// A hidden window of the --same-windows set, loading its page at once.
GtkWidget* open_hidden_window(WebKitWebContext* context, const char* uri, int width, int height, bool widget) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    if (widget) {
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
            gtk_widget_set_visual(window, visual);
        }
        gtk_widget_set_app_paintable(window, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    return window;
}

void on_window_destroyed(GtkWidget* /*window*/, gpointer data) {
    auto& run = *static_cast<Run*>(data);
    run.window_gone = true;
    if (!run.reported) std::fprintf(stderr, "window closed before the page finished loading\n");
    stop(run, run.reported ? 0 : 1);
}

gboolean on_termination_signal(gpointer /*unused*/) {
    // Leaving the loop lets WebKit end its helper processes instead of leaving them to notice.
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t main_time = monotonic_ns();
    Run run;
    run.t0 = launch_time_from_environment(main_time).value_or(main_time);
    bool same_windows = false;
    const char* trusted_certificate = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exit-after-load") == 0) {
            run.exit_after_load = true;
        } else if (std::strcmp(argv[i], "--same-windows") == 0) {
            same_windows = true;
        } else if (std::strcmp(argv[i], "--then-online") == 0) {
            run.then_online = true;
        } else if (std::strcmp(argv[i], "--time-online") == 0) {
            run.then_online = true;
            run.time_online = true;
        } else if (std::strcmp(argv[i], "--trust-certificate") == 0 && i + 1 < argc) {
            trusted_certificate = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--same-windows] [--then-online | --time-online] [--trust-certificate PEM_FILE] "
                         "[--exit-after-load]\n",
                         argv[0]);
            return 2;
        }
    }

    wrenholm::choose_webkit_painting(wrenholm::PosixEnvironment::of_process(argc, argv));
    // Like the client: Wayland would not let it place its windows.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "cannot open the X11 display\n");
        return 1;
    }

    // Registered as the client registers its local app origin: secure and CORS-enabled.
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "wrenholm", answer_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "wrenholm");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "wrenholm");
    if (trusted_certificate != nullptr) {
        GError* error = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_file(trusted_certificate, &error);
        if (certificate == nullptr) {
            std::fprintf(stderr, "cannot read the certificate %s: %s\n", trusted_certificate, error->message);
            g_error_free(error);
            return 1;
        }
        for (const std::string_view host : {wrenholm::build_settings::main_host, wrenholm::build_settings::app_host}) {
            webkit_web_context_allow_tls_certificate_for_host(context, certificate, std::string(host).c_str());
        }
        g_object_unref(certificate);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1600, 900);
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);

    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &run);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_address_changed), &run);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), &run);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &run);
    const gulong destroyed = g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &run);
    const guint sigterm = g_unix_signal_add(SIGTERM, on_termination_signal, nullptr);
    const guint sigint = g_unix_signal_add(SIGINT, on_termination_signal, nullptr);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start_uri);
    gtk_widget_show_all(window);
    GtkWidget* hidden[2] = {nullptr, nullptr};
    if (same_windows) {
        hidden[0] = open_hidden_window(context, widget_uri, 100, 100, true);
        hidden[1] = open_hidden_window(context, picker_uri, 520, 640, false);
    }
    gtk_main();

    g_source_remove(sigterm);
    g_source_remove(sigint);
    // The window may already be gone (closed by the user); otherwise it is destroyed here, quietly.
    if (!run.window_gone) {
        g_signal_handler_disconnect(window, destroyed);
        gtk_widget_destroy(window);
    }
    for (GtkWidget* other : hidden) {
        if (other != nullptr) gtk_widget_destroy(other);
    }
    return run.exit_status;
}
