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

// The WebKitGTK web view of one window. It only translates: it reports what WebKit tells it to the
// WebView façade, which decides (which messages count, which navigations proceed, what is saved).
class WebViewGtk final : public WebView {
public:
    // With a related view the new one shares that view's web process instead of starting its own.
    // With `mock_capture_devices` WebKit records from made-up devices instead of the machine's (tests).
    WebViewGtk(std::string window_label, WebKitWebContext* context, std::shared_ptr<const DesktopHooks> hooks,
               const WindowSpec& spec, WebKitWebView* related = nullptr, bool mock_capture_devices = false);
    ~WebViewGtk() override;
    WebViewGtk(const WebViewGtk&) = delete;
    WebViewGtk& operator=(const WebViewGtk&) = delete;

    // The widget to put into the window.
    [[nodiscard]] GtkWidget* widget() const;
    [[nodiscard]] WebKitWebView* native() const;
    // The window is gone: the view stops delivering and its operations fail from now on.
    void detach();

    // A download this view started (the web context reports downloads of all its views).
    void follow_download(WebKitDownload* download);
    // The application's log (empty before the hooks are installed: standard error).
    [[nodiscard]] LogSink log_sink() const;
    // The scripts handed to WebKit for every top-level document, in order (the transport's included).
    [[nodiscard]] const std::vector<std::string>& document_scripts() const { return document_scripts_; }

protected:
    void evaluate_script_impl(const std::string& script, ScriptCompletion done) override;
    Result<void> navigate_impl(const std::string& url) override;
    [[nodiscard]] std::string url_impl() const override;
    Result<void> add_resource_filter_impl(const std::string& uri_pattern) override;
    Result<void> set_resource_handler_impl() override;
    [[nodiscard]] bool accepts_resources_impl() const override { return !detached_; }
    void take_keyboard_impl() override;
    void install_transport_impl() override;
    void add_document_script_impl(const std::string& script) override;

private:
    static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, void* self);
    static int on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, int type, void* self);
    static void on_load_changed(WebKitWebView* view, int event, void* self);
    static void on_uri_changed(WebKitWebView* view, void* property, void* self);
    static int on_load_failed(WebKitWebView* view, int event, const char* failing_uri, void* error, void* self);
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
    void open_here(const std::string& target);
    // Loads the URL in the top frame: until the new document commits, the one shown stays the page.
    void load(const std::string& url);
    // What WebKit calls the view's address: the one asked for as soon as a load starts.
    [[nodiscard]] std::string engine_uri() const;
    bool decide_response(WebKitPolicyDecision* decision);
    static Result<void> closed_error();

    std::string label_;
    std::shared_ptr<const DesktopHooks> hooks_;
    GObjectRef<WebKitUserContentManager> content_;
    GObjectRef<WebKitWebView> view_;
    std::vector<SignalConnection> connections_;
    bool detached_ = false;
    std::vector<std::unique_ptr<DownloadWatch>> active_downloads_;
    std::vector<std::string> document_scripts_;
    // The document on screen: WebKit's address moves to the one asked for when a load starts, while the
    // page that talks is still the old one until the new one commits. Same-document moves (the history
    // API, fragments) change it at once.
    std::string shown_url_;
    bool loading_next_ = false;  // a load is on its way and has not committed
    std::string asked_url_;      // the last load this view asked WebKit for
    // Expires with the view: a handler may close the window, and the view with it, inside a callback.
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

}  // namespace wrenholm
