#pragma once

#include <windows.h>

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/desktop.h"
#include "framework/log_sink.h"
#include "platform/win/com_ref.h"
#include "platform/win/hosted_web_view.h"

namespace wrenholm {

// Runs a closure on the loop thread after the current callback.
using PostToLoop = std::function<void(std::function<void()>)>;

class DownloadFollow;

// The WebView2 web view of one window. It only translates: what WebView2 reports goes to the WebView
// façade, which decides. The engine comes later than the window (a controller is made asynchronously),
// so what is asked before it is ready waits and runs once it is attached, in the order asked; if it
// never comes, waiting scripts fail as unreachable and the rest is dropped.
class WebViewWin final : public HostedWebView {
public:
    WebViewWin(const HostedWebViewStart& start, PostToLoop post, LogSink log);
    ~WebViewWin() override;
    WebViewWin(const WebViewWin&) = delete;
    WebViewWin& operator=(const WebViewWin&) = delete;

    // The engine is ready: scripts and event handlers are registered, then what waited runs.
    Result<void> attach(ComRef<ICoreWebView2Environment> environment, ComRef<ICoreWebView2Controller> controller);
    // The engine will not come.
    void fail_start(const Error& error);
    // Null once this view is gone; for completions that may arrive after it.
    [[nodiscard]] std::shared_ptr<WebViewWin* const> handle() const { return handle_; }

    void set_bounds(const RECT& client) override;
    void set_visible(bool visible) override;
    void parent_moved() override;
    void close() override;

protected:
    void evaluate_script_impl(const std::string& script, ScriptCompletion done) override;
    Result<void> navigate_impl(const std::string& url) override;
    [[nodiscard]] std::string url_impl() const override;
    Result<void> add_resource_filter_impl(const std::string& uri_pattern) override;
    Result<void> set_resource_handler_impl() override;
    [[nodiscard]] bool accepts_resources_impl() const override { return stage_ != Stage::Gone; }
    void take_keyboard_impl() override;
    void install_transport_impl() override;
    void add_document_script_impl(const std::string& script) override;

private:
    enum class Stage { Starting, Ready, Gone };
    // Something asked before the engine was ready: run it once it is, or drop it with the reason.
    struct Waiting {
        std::function<void()> run;
        std::function<void(const Error&)> drop;
    };
    struct Registration {
        std::function<void()> remove;
    };

    void register_script(const std::string& script);
    Result<void> register_events();
    void add_filter_now(const std::string& uri_pattern);
    void execute_now(const std::string& script, ScriptCompletion done);
    void report_unreachable(ScriptCompletion done, const Error& reason);
    void drop_waiting(const Error& reason);

    HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_permission(ICoreWebView2PermissionRequestedEventArgs* args);
    HRESULT on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
    // The path of a request to the local app origin, or nothing for another origin.
    [[nodiscard]] std::optional<std::string> local_path(const std::string& uri) const;
    // What the handler returns: the failure of the answer, if it failed.
    HRESULT serve_local(const std::string& path, ICoreWebView2WebResourceRequestedEventArgs* args);

    std::string label_;
    std::shared_ptr<const DesktopHooks> hooks_;
    std::string local_origin_;
    std::vector<std::string> document_scripts_;  // registered once the engine is ready
    bool devtools_ = false;
    bool zoom_hotkeys_ = false;
    bool transparent_ = false;
    PostToLoop post_;
    LogSink log_;

    Stage stage_ = Stage::Starting;
    std::vector<Waiting> waiting_;
    std::optional<RECT> bounds_;
    bool visible_ = true;
    HWND parent_ = nullptr;
    bool keyboard_wanted_ = false;  // asked for before the engine came
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> core_;
    std::vector<Registration> registrations_;
    std::optional<std::uint64_t> cancelled_navigation_;
    bool shows_document_ = false;  // a document has committed
    std::vector<std::unique_ptr<DownloadFollow>> downloads_;
    std::shared_ptr<WebViewWin*> handle_;
};

}  // namespace wrenholm
