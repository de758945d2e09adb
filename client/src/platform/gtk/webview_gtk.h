#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/desktop.h"
#include "framework/webview.h"
#include "framework/window.h"
#include "platform/gtk/download_watch.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/life_token.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitJavascriptResult WebKitJavascriptResult;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace wrenholm {

// The WebKitGTK web view of one window. It only translates: every decision (which calls are allowed,
// where downloads go, which navigations proceed) belongs to the handlers the core gives it.
class WebViewGtk final : public WebView {
public:
    // With a related view the new one shares that view's web process instead of starting its own.
    // With `mock_capture_devices` WebKit records from made-up devices instead of the machine's (tests).
    WebViewGtk(std::string window_label, WebKitWebContext* context, std::shared_ptr<const DesktopHooks> hooks,
               const WindowSpec& spec, WebKitWebView* related = nullptr, bool mock_capture_devices = false);
    ~WebViewGtk() override;
    WebViewGtk(const WebViewGtk&) = delete;
    WebViewGtk& operator=(const WebViewGtk&) = delete;

    using WebView::evaluate_script;
    void evaluate_script(const std::string& script, ScriptCompletion done) override;
    Result<void> navigate(const std::string& url) override;
    // Keeps the first page until start_held_load (or a navigation of its own, which replaces it).
    void hold_first_load(std::string url);
    void start_held_load();
    [[nodiscard]] std::string url() const override;
    void set_page_load_handler(PageLoadHandler handler) override;
    void set_download_handlers(DownloadHandlers handlers) override;

    // The widget to put into the window.
    [[nodiscard]] GtkWidget* widget() const;
    [[nodiscard]] WebKitWebView* native() const;
    // The window is gone: the view stops delivering and its operations fail from now on.
    void detach();

    // A download this view started (the web context reports downloads of all its views).
    void follow_download(WebKitDownload* download);
    // The application's log (empty before the hooks are installed: standard error).
    [[nodiscard]] LogSink log_sink() const;

protected:
    Result<void> add_resource_filter_impl(const std::string& uri_pattern) override;
    Result<void> set_resource_handler_impl() override;
    [[nodiscard]] bool accepts_resources_impl() const override { return !detached_; }

private:
    static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, void* self);
    static int on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, int type, void* self);
    static void on_load_changed(WebKitWebView* view, int event, void* self);
    // A completion on its way through WebKit, with the log for what it throws.
    struct PendingScript {
        ScriptCompletion done;
        LogSink log;
    };
    static void on_evaluated(GObject* source, GAsyncResult* result, void* data);
    // Runs the completion from the loop, after the current callback.
    static void report_later(ScriptCompletion done, Result<void> outcome, LogSink log);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, void* self);
    static int on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, void* self);
    bool decide_navigation(WebKitPolicyDecision* decision);
    void open_here(const std::string& target);
    static bool decide_response(WebKitPolicyDecision* decision);
    static Result<void> closed_error();

    std::string label_;
    std::shared_ptr<const DesktopHooks> hooks_;
    LifeToken life_;
    GObjectRef<WebKitUserContentManager> content_;
    GObjectRef<WebKitWebView> view_;
    std::vector<SignalConnection> connections_;
    bool detached_ = false;
    std::optional<std::string> held_load_;

    PageLoadHandler page_load_;
    std::shared_ptr<const DownloadHandlers> downloads_;
    std::vector<std::unique_ptr<DownloadWatch>> active_downloads_;
};

}  // namespace wrenholm
