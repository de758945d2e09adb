#include "platform/gtk/load_report.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <string>

#include "platform/gtk/gobject_ref.h"

namespace wrenholm {
namespace {

constexpr const char* kReportKey = "wrenholm-load-report";

struct LoadReport {
    std::chrono::steady_clock::time_point origin;
    // The time of a load-started event whose line waits for the address (see on_load_changed).
    std::optional<std::int64_t> started_ns;
    bool failed = false;      // the load in progress failed; WebKit still ends it with a finished event
    bool error_page = false;  // the load in progress is WebKit's error page for the last failure
    std::string error_page_uri;
    LogSink log;
};

std::int64_t elapsed_ns(const LoadReport& report) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - report.origin).count();
}

void print_line(const char* what, const char* uri, std::int64_t ns) {
    // One write per line: a reader may take in standard error through the same pipe, where the web
    // processes write the console messages.
    const std::string line = std::string(what) + " " + (uri != nullptr ? uri : "") + " " + std::to_string(ns) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void print_start(LoadReport& report, const char* uri) {
    if (!report.started_ns) return;
    const std::int64_t ns = *report.started_ns;
    report.started_ns.reset();
    print_line("load-started", uri, ns);
}

// Whether WebKit's default handler shows its error page after the error: not for a cancelled load, a
// response turned into a download or a load that a plug-in takes over.
bool shows_error_page(const GError* error) {
    return error != nullptr && !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
           !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
           !g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    guarded(static_cast<LoadReport*>(data)->log, "a load report", [&] {
        auto& report = *static_cast<LoadReport*>(data);
        switch (event) {
        case WEBKIT_LOAD_STARTED:
            // The view's address is not yet the new one when the navigation replaces the page in
            // another web process (the bootstrap page after "about:blank"), so the line is printed
            // with the address the load commits or fails with, and the time taken now.
            report.started_ns = elapsed_ns(report);
            report.failed = false;
            report.error_page = false;
            break;
        case WEBKIT_LOAD_REDIRECTED:
            break;
        case WEBKIT_LOAD_COMMITTED: {
            const char* uri = webkit_web_view_get_uri(view);
            // The page WebKit shows for a failed load commits under the failed address; it is no load
            // of that address.
            report.error_page = !report.error_page_uri.empty() && uri != nullptr && report.error_page_uri == uri;
            report.error_page_uri.clear();
            if (report.error_page) {
                report.started_ns.reset();
            } else {
                print_start(report, uri);
            }
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            if (report.failed || report.error_page) break;
            print_start(report, webkit_web_view_get_uri(view));
            print_line("load-finished", webkit_web_view_get_uri(view), elapsed_ns(report));
            break;
        }
    });
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error, gpointer data) {
    guarded(static_cast<LoadReport*>(data)->log, "a load report", [&] {
        auto& report = *static_cast<LoadReport*>(data);
        if (report.error_page) return;  // the error page itself
        report.failed = true;
        print_start(report, failing_uri);
        print_line("load-failed", failing_uri, elapsed_ns(report));
        report.error_page_uri = shows_error_page(error) && failing_uri != nullptr ? failing_uri : "";
    });
    return FALSE;  // WebKit shows its error page as usual
}

// The view's address changes at once when the program asks for a load (and when WebKit starts one
// otherwise). WebKit's load-started event can come after the load's first connection is under way,
// so a measurement takes a whole load from here.
void on_address_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& report = *static_cast<LoadReport*>(data);
    guarded(report.log, "a load report", [&] { print_line("address", webkit_web_view_get_uri(view), elapsed_ns(report)); });
}

// The head of the answer to the page's own document splits a load into reaching the server
// (connections, TLS, the first answer) and the rest of the page.
void on_document_response(WebKitWebResource* resource, GParamSpec*, gpointer view) {
    auto* report = static_cast<LoadReport*>(g_object_get_data(G_OBJECT(view), kReportKey));
    if (report == nullptr) return;
    guarded(report->log, "a load report", [&] {
        print_line("response", webkit_web_resource_get_uri(resource), elapsed_ns(*report));
    });
}

void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*, gpointer) {
    if (resource != webkit_web_view_get_main_resource(view)) return;
    // Tied to the view: a resource can outlive it.
    g_signal_connect_object(resource, "notify::response", G_CALLBACK(on_document_response), view, G_CONNECT_DEFAULT);
}

}  // namespace

void report_loads(WebKitWebView* view, std::chrono::steady_clock::time_point origin, LogSink log) {
    auto made = std::make_unique<LoadReport>(origin, std::nullopt, false, false, std::string(), std::move(log));
    LoadReport* report = made.get();
    // Owned by the view, so that the handlers never outlive what they read.
    g_object_set_data_full(G_OBJECT(view), kReportKey, made.release(),
                           [](gpointer data) { delete static_cast<LoadReport*>(data); });
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), report);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), report);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_address_changed), report);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
}

}  // namespace wrenholm
