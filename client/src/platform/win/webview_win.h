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
// façade, which decides. Its engine comes later than the object (a controller is made asynchronously),
// and the factory hands the view out only once the engine is attached, so the façade never meets a view
// still starting; one asked anything before attach, or after fail_start or close, fails as a closed one.
class WebViewWin final : public HostedWebView {
public:
    WebViewWin(const HostedWebViewStart& start, PostToLoop post, LogSink log);
    ~WebViewWin() override;
    WebViewWin(const WebViewWin&) = delete;
    WebViewWin& operator=(const WebViewWin&) = delete;

    // The engine is ready: its settings, event handlers and the local origin's filter are set.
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
    struct Registration {
        std::function<void()> remove;
    };

    void register_script(const std::string& script);
    template <class Handler, class Args, class AddCall, class RemoveCall>
    Result<void> add_event(const IID& iid, HRESULT (WebViewWin::*member)(Args*), AddCall add_call,
                           RemoveCall remove_call, const char* name);
    Result<void> register_events();
    // Registers the handler of the requests the filters take, once: after the filters of a view that
    // starts on a blank page, before the first page that can ask for anything.
    Result<void> listen_for_requests();
    void execute_now(const std::string& script, ScriptCompletion done);
    void report_unreachable(ScriptCompletion done, const Error& reason);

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
    bool devtools_ = false;
    bool zoom_hotkeys_ = false;
    bool transparent_ = false;
    PostToLoop post_;
    LogSink log_;

    Stage stage_ = Stage::Starting;
    std::optional<RECT> bounds_;
    bool visible_ = true;
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Controller> controller_;
    ComRef<ICoreWebView2> core_;
    std::vector<Registration> registrations_;
    bool listening_for_requests_ = false;
    std::optional<std::uint64_t> cancelled_navigation_;
    bool shows_document_ = false;  // a document has committed
    std::vector<std::unique_ptr<DownloadFollow>> downloads_;
    std::shared_ptr<WebViewWin*> handle_;
};

}  // namespace wrenholm
