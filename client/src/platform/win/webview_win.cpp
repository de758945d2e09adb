/*
 * Hosts one window's WebView2 engine and turns its events into calls on the HostedWebView base. A
 * view is built in the Starting stage. attach takes the environment and controller, applies
 * settings, registers the event handlers and the local origin's filter, then moves to Ready.
 * fail_start or close moves it to Gone for good. Each handler is a COM object that calls an on_*
 * member only while Ready, and each registration is kept so close can remove it before the engine
 * is released. Calls into the base that may destroy the view are checked afterwards through
 * handle_, a shared cell that the destructor nulls.
 */
#include "platform/win/webview_win.h"

#include <algorithm>
#include <utility>

#include "framework/local_origin.h"
#include "framework/reason_phrase.h"
#include "platform/win/com_handler.h"
#include "platform/win/unique_handle.h"
#include "platform/win/webview2_download.h"
#include "platform/win/webview2_error.h"
#include "platform/win/webview2_log.h"
#include "platform/win/webview2_response.h"
#include "platform/win/webview2_scripts.h"
#include "platform/win/webview2_text.h"
#include "platform/win/wide_text.h"

namespace wrenholm {
namespace {

// These are the two failures a call meets outside Ready: Gone after close or fail_start, and
// Starting before attach.
Error closed_error() { return Error(ErrorKind::unreachable, "the window has been closed"); }
Error not_started_error() { return Error(ErrorKind::unreachable, "the web view has not started"); }

// Adds a filter for every request source kind (documents, shared and service workers) where the
// runtime can say so; an older runtime takes documents only.
HRESULT add_filter(ICoreWebView2& core, const std::wstring& pattern) {
    ComRef<ICoreWebView2> view = ComRef<ICoreWebView2>::retain(&core);
    // A runtime that answers the query for ICoreWebView2_22 takes the call that names source
    // kinds; any other falls through to the plain filter below.
    if (auto newer = view.query<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
        return newer->AddWebResourceRequestedFilterWithRequestSourceKinds(
            pattern.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    }
    return core.AddWebResourceRequestedFilter(pattern.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

// Copies a request's headers as UTF-8 pairs through WebView2's iterator. If the header collection
// or the iterator cannot be read, the list comes back empty. A pair whose read fails or gives a
// null part is skipped while the walk goes on. A failed MoveNext ends the walk with the pairs
// gathered so far.
HeaderList request_headers(ICoreWebView2WebResourceRequest& request) {
    HeaderList headers;
    ComRef<ICoreWebView2HttpRequestHeaders> all;
    ComRef<ICoreWebView2HttpHeadersCollectionIterator> next;
    if (FAILED(request.get_Headers(all.put())) || !all || FAILED(all->GetIterator(next.put())) || !next) return headers;
    BOOL more = FALSE;
    while (SUCCEEDED(next->get_HasCurrentHeader(&more)) && more) {
        LPWSTR name = nullptr;
        LPWSTR value = nullptr;
        const HRESULT got = next->GetCurrentHeader(&name, &value);
        // Both strings are owned before the check, so they are freed whether or not the pair is
        // kept.
        const CoTaskMemory<wchar_t> owned_name(name);
        const CoTaskMemory<wchar_t> owned_value(value);
        if (SUCCEEDED(got) && name != nullptr && value != nullptr) {
            headers.emplace_back(utf8_from_wide(name), utf8_from_wide(value));
        }
        if (FAILED(next->MoveNext(&more))) break;
    }
    return headers;
}

}  // namespace

// Copies the spec's options so attach can apply them later; handle_ points at this object until
// the destructor clears it.
WebViewWin::WebViewWin(const HostedWebViewStart& start, PostToLoop post, LogSink log)
    : label_(start.spec.label),
      hooks_(start.hooks),
      local_origin_(start.local_origin),
      devtools_(start.spec.devtools),
      zoom_hotkeys_(start.spec.zoom_hotkeys),
      transparent_(start.spec.transparent),
      post_(std::move(post)),
      log_(std::move(log)),
      visible_(start.spec.visible),
      handle_(std::make_shared<WebViewWin*>(this)) {}

// close removes the handlers and releases the engine first. Then the shared handle is nulled, so
// any holder of it sees the view gone.
WebViewWin::~WebViewWin() {
    close();
    *handle_ = nullptr;
}

Result<void> WebViewWin::attach(ComRef<ICoreWebView2Environment> environment,
                                ComRef<ICoreWebView2Controller> controller) {
    // Any stage but Starting means close or fail_start came first. The controller handed in is
    // closed because this view will not keep it, and the caller gets the closed error.
    if (stage_ != Stage::Starting) {
        // Too late: the window went while the engine was on its way.
        if (controller) (void)controller->Close();
        return fail(closed_error());
    }
    ComRef<ICoreWebView2> core;
    // A call that succeeds yet leaves core null is reported as E_POINTER. fail_start then moves
    // the view to Gone and logs, so later calls fail as closed.
    if (const HRESULT status = controller->get_CoreWebView2(core.put()); FAILED(status) || !core) {
        const Error error = webview2_error("get_CoreWebView2", FAILED(status) ? status : E_POINTER);
        (void)controller->Close();
        fail_start(error);
        return fail(error);
    }
    // The engine is stored only once core is known, so an earlier failure leaves all three members
    // empty.
    environment_ = std::move(environment);
    controller_ = std::move(controller);
    core_ = std::move(core);

    ComRef<ICoreWebView2Settings> settings;
    // Settings that cannot be read or written are ignored, and the view still starts.
    if (SUCCEEDED(core_->get_Settings(settings.put())) && settings) {
        (void)settings->put_AreDevToolsEnabled(devtools_ ? TRUE : FALSE);
        (void)settings->put_IsZoomControlEnabled(zoom_hotkeys_ ? TRUE : FALSE);
    }
    if (transparent_) {
        // A fully transparent background needs ICoreWebView2Controller2; a runtime without it
        // keeps its default background.
        if (auto coloured = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
            (void)coloured->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
        }
    }
    // stage_ is still Starting here, so a handler fired during registration returns at once. On
    // failure, close removes the handlers already added, closes the controller and marks the view
    // Gone before the error goes back.
    if (auto registered = register_events(); !registered) {
        close();
        return registered;
    }
    // The local pages come only through this filter: a view without it could show none of them.
    if (!local_origin_.empty()) {
        if (const HRESULT status = add_filter(*core_.get(), wide_from_utf8(local_origin_ + "/*")); FAILED(status)) {
            close();
            return fail(webview2_error("AddWebResourceRequestedFilter", status));
        }
    }
    // Bounds and visibility set while starting were only stored; they reach the controller now.
    if (bounds_) (void)controller_->put_Bounds(*bounds_);
    (void)controller_->put_IsVisible(visible_ ? TRUE : FALSE);
    // Ready is reached only after every step above has passed, so event handlers and the *_impl
    // calls act only from here on.
    stage_ = Stage::Ready;
    return {};
}

// Acts only in Starting, so a report after a successful attach, or a second report, is ignored.
void WebViewWin::fail_start(const Error& error) {
    if (stage_ != Stage::Starting) return;
    stage_ = Stage::Gone;
    log_webview2(log_, error.prefixed("the web view of window " + label_ + " could not start").message);
}

void WebViewWin::install_transport_impl() { add_document_script_impl(webview2_transport_script()); }

// Only a Ready view registers the script; in any other stage the call does nothing and the script
// is not kept for later.
void WebViewWin::add_document_script_impl(const std::string& script) {
    if (stage_ == Stage::Ready) register_script(script);
}

void WebViewWin::register_script(const std::string& script) {
    // A failed registration is only logged; the caller is not told.
    const std::wstring text = wide_from_utf8(top_frame_only(script));
    if (const HRESULT status = core_->AddScriptToExecuteOnDocumentCreated(text.c_str(), nullptr); FAILED(status)) {
        log_webview2(log_, webview2_error("AddScriptToExecuteOnDocumentCreated", status).message);
    }
}

// Wraps member in a COM handler of the given interface and registers it through add_call. On
// success it records a Registration that calls remove_call with the token WebView2 returned. A
// failed add_call records nothing and returns an error named by name.
template <class Handler, class Args, class AddCall, class RemoveCall>
Result<void> WebViewWin::add_event(const IID& iid, HRESULT (WebViewWin::*member)(Args*), AddCall add_call,
                                   RemoveCall remove_call, const char* name) {
    // Each handler is a member of this view, which removes them all before it goes.
    auto handler = make_com_handler<Handler>(iid, [this, member](ICoreWebView2*, Args* args) -> HRESULT {
        // Null args and any event outside Ready are ignored with S_OK, so WebView2 sees no
        // failure.
        if (args == nullptr || stage_ != Stage::Ready) return S_OK;
        return (this->*member)(args);
    });
    EventRegistrationToken token{};
    if (const HRESULT status = add_call(handler.get(), &token); FAILED(status)) return fail(webview2_error(name, status));
    registrations_.push_back(Registration{[remove_call, token] { (void)remove_call(token); }});
    return {};
}

// Registers the five member-backed events, then ContentLoading and, where offered,
// DownloadStarting. Each WRENHOLM_TRY returns at the first failure, leaving the earlier
// registrations for close to remove. The add lambda only lets the handler and argument types be
// named explicitly.
Result<void> WebViewWin::register_events() {
    const auto add = [&]<class Handler, class Args>(const IID& iid, HRESULT (WebViewWin::*member)(Args*),
                                                    auto add_call, auto remove_call, const char* name) {
        return add_event<Handler, Args>(iid, member, add_call, remove_call, name);
    };
    // The add and remove lambdas hold this raw pointer. close runs every remove before core_ is
    // reset, which keeps it valid for them.
    ICoreWebView2* core = core_.get();
    WRENHOLM_TRY((add.template operator()<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs>(
        IID_ICoreWebView2WebMessageReceivedEventHandler, &WebViewWin::on_web_message,
        [core](auto* h, auto* t) { return core->add_WebMessageReceived(h, t); },
        [core](EventRegistrationToken t) { return core->remove_WebMessageReceived(t); }, "add_WebMessageReceived")));
    WRENHOLM_TRY((add.template operator()<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs>(
        IID_ICoreWebView2NavigationStartingEventHandler, &WebViewWin::on_navigation_starting,
        [core](auto* h, auto* t) { return core->add_NavigationStarting(h, t); },
        [core](EventRegistrationToken t) { return core->remove_NavigationStarting(t); }, "add_NavigationStarting")));
    WRENHOLM_TRY((add.template operator()<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2NavigationCompletedEventArgs>(
        IID_ICoreWebView2NavigationCompletedEventHandler, &WebViewWin::on_navigation_completed,
        [core](auto* h, auto* t) { return core->add_NavigationCompleted(h, t); },
        [core](EventRegistrationToken t) { return core->remove_NavigationCompleted(t); }, "add_NavigationCompleted")));
    WRENHOLM_TRY((add.template operator()<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2NewWindowRequestedEventArgs>(
        IID_ICoreWebView2NewWindowRequestedEventHandler, &WebViewWin::on_new_window,
        [core](auto* h, auto* t) { return core->add_NewWindowRequested(h, t); },
        [core](EventRegistrationToken t) { return core->remove_NewWindowRequested(t); }, "add_NewWindowRequested")));
    WRENHOLM_TRY((add.template operator()<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2PermissionRequestedEventArgs>(
        IID_ICoreWebView2PermissionRequestedEventHandler, &WebViewWin::on_permission,
        [core](auto* h, auto* t) { return core->add_PermissionRequested(h, t); },
        [core](EventRegistrationToken t) { return core->remove_PermissionRequested(t); }, "add_PermissionRequested")));

    // The committed step: the new document replaces the old one.
    auto loading = make_com_handler<ICoreWebView2ContentLoadingEventHandler>(
        IID_ICoreWebView2ContentLoadingEventHandler, [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            // ContentLoading has no member of its own, so it is registered directly with the same
            // stage check.
            if (stage_ != Stage::Ready) return S_OK;
            // Set before report_load so url() returns the committed source instead of the empty
            // text it gives before any document.
            shows_document_ = true;
            report_load(LoadStep::Committed, url());
            return S_OK;
        });
    EventRegistrationToken loading_token{};
    if (const HRESULT status = core->add_ContentLoading(loading.get(), &loading_token); FAILED(status)) {
        return fail(webview2_error("add_ContentLoading", status));
    }
    registrations_.push_back(Registration{[core = core_, loading_token] { (void)core->remove_ContentLoading(loading_token); }});

    // Downloads come with a newer interface; a runtime without it keeps its own download handling.
    if (auto downloads = core_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        ICoreWebView2_4* newer = downloads.get();
        WRENHOLM_TRY((add.template operator()<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2DownloadStartingEventArgs>(
            IID_ICoreWebView2DownloadStartingEventHandler, &WebViewWin::on_download_starting,
            [downloads](auto* h, auto* t) { return downloads->add_DownloadStarting(h, t); },
            [downloads](EventRegistrationToken t) { return downloads->remove_DownloadStarting(t); },
            "add_DownloadStarting")));
        (void)newer;
    }
    return {};
}

// Registers the WebResourceRequested handler at most once. The flag is set only after a successful
// registration, so after a failure the next navigate or set_resource_handler tries again.
Result<void> WebViewWin::listen_for_requests() {
    if (listening_for_requests_) return {};
    ICoreWebView2* core = core_.get();
    WRENHOLM_TRY((add_event<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2WebResourceRequestedEventArgs>(
        IID_ICoreWebView2WebResourceRequestedEventHandler, &WebViewWin::on_resource_requested,
        [core](auto* h, auto* t) { return core->add_WebResourceRequested(h, t); },
        [core](EventRegistrationToken t) { return core->remove_WebResourceRequested(t); }, "add_WebResourceRequested")));
    listening_for_requests_ = true;
    return {};
}

void WebViewWin::set_bounds(const RECT& client) {
    // Kept so attach can apply bounds set while starting; only a Ready view passes them on at
    // once.
    bounds_ = client;
    if (stage_ == Stage::Ready) (void)controller_->put_Bounds(client);
}

void WebViewWin::set_visible(bool visible) {
    visible_ = visible;
    if (stage_ == Stage::Ready) (void)controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void WebViewWin::parent_moved() {
    if (stage_ == Stage::Ready) (void)controller_->NotifyParentWindowPositionChanged();
}

void WebViewWin::take_keyboard_impl() {
    if (stage_ == Stage::Ready) (void)controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// The early return covers a second close and a view that fail_start ended, neither of which holds
// a controller. Handlers are removed first, while core_ is still held for their remove calls. Then
// downloads are dropped and the controller closed before the references are released.
void WebViewWin::close() {
    if (stage_ == Stage::Gone && !controller_) return;
    stage_ = Stage::Gone;
    // The list is swapped out, so registrations_ is already empty while the removes run.
    std::vector<Registration> registrations = std::exchange(registrations_, {});
    for (auto& registration : registrations) registration.remove();
    downloads_.clear();
    if (controller_) (void)controller_->Close();
    core_.reset();
    controller_.reset();
    environment_.reset();
}

// A missing completion means nobody waits, so nothing is reported. With a loop poster the
// completion runs after the current callback, not inside the caller's call; without one it runs at
// once.
void WebViewWin::report_unreachable(ScriptCompletion done, const Error& reason) {
    if (!done) return;
    Error error = script_not_handed_error(reason.message);
    if (!post_) {
        done(fail(std::move(error)));
        return;
    }
    post_([done = std::move(done), error = std::move(error)] { done(fail(error)); });
}

void WebViewWin::evaluate_script_impl(const std::string& script, ScriptCompletion done) {
    switch (stage_) {
    case Stage::Gone:
        report_unreachable(std::move(done), closed_error());
        return;
    case Stage::Starting:
        report_unreachable(std::move(done), not_started_error());
        return;
    case Stage::Ready:
        execute_now(script, std::move(done));
        return;
    }
}

// The completion sits in a shared cell because two paths may need it: the COM handler when the
// script ends, and the failure report below when the call itself fails. That report moves the
// completion out and leaves the cell empty, which the handlers check before calling.
void WebViewWin::execute_now(const std::string& script, ScriptCompletion done) {
    auto shared_done = std::make_shared<ScriptCompletion>(std::move(done));
    const std::wstring text = wide_from_utf8(script);
    // A runtime that reports the script's exception tells a throw from success; an older one answers a
    // script that threw with a null result and success, so there only a script that never ran fails.
    HRESULT status = S_OK;
    if (auto newer = core_.query<ICoreWebView2_21>(IID_ICoreWebView2_21)) {
        auto completed = make_com_handler<ICoreWebView2ExecuteScriptWithResultCompletedHandler>(
            IID_ICoreWebView2ExecuteScriptWithResultCompletedHandler,
            [shared_done](HRESULT outcome, ICoreWebView2ExecuteScriptResult* result) -> HRESULT {
                // webview2_script_outcome turns the runtime's outcome and result object into the
                // completion's value.
                if (*shared_done) (*shared_done)(webview2_script_outcome(outcome, result));
                return S_OK;
            });
        status = newer->ExecuteScriptWithResult(text.c_str(), completed.get());
    } else {
        // The older handler's result text is ignored, so success reports an empty value.
        auto completed = make_com_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
            IID_ICoreWebView2ExecuteScriptCompletedHandler, [shared_done](HRESULT outcome, LPCWSTR) -> HRESULT {
                if (!*shared_done) return S_OK;
                if (FAILED(outcome)) {
                    (*shared_done)(fail(script_not_handed_error(webview2_error("ExecuteScript", outcome).message)));
                } else {
                    (*shared_done)({});
                }
                return S_OK;
            });
        status = core_->ExecuteScript(text.c_str(), completed.get());
    }
    // A synchronous failure is reported here through report_unreachable, which moves the
    // completion out of the shared cell.
    if (FAILED(status)) report_unreachable(std::move(*shared_done), webview2_error("ExecuteScript", status));
}

// Navigation needs a Ready view; the two other stages give their own errors.
Result<void> WebViewWin::navigate_impl(const std::string& url) {
    switch (stage_) {
    case Stage::Gone:
        return fail(closed_error());
    case Stage::Starting:
        return fail(not_started_error());
    case Stage::Ready:
        break;
    }
    // The filters' requests reach the view only through the event: a page that may ask for something
    // (the local pages come only that way) finds it in place. "about:blank" asks for nothing, so a view
    // that starts there (main, whose set-up adds its filters first) is heard once its handler is set.
    if (url != "about:blank") WRENHOLM_TRY(listen_for_requests());
    const std::wstring target = wide_from_utf8(url);
    if (const HRESULT status = core_->Navigate(target.c_str()); FAILED(status)) {
        return fail(webview2_error("Navigate", status));
    }
    return {};
}

std::string WebViewWin::url_impl() const {
    // WebView2 names a view that has shown no document yet "about:blank", as it names that page.
    if (stage_ != Stage::Ready || !shows_document_) return {};
    // A failed get_Source also yields empty text through value_or.
    return take_webview2_text([&](LPWSTR* text) { return core_->get_Source(text); }).value_or("");
}

// Adds a filter for any pattern once the view is Ready, with the same source-kind fallback as the
// local origin's filter in attach.
Result<void> WebViewWin::add_resource_filter_impl(const std::string& uri_pattern) {
    switch (stage_) {
    case Stage::Gone:
        return fail(closed_error());
    case Stage::Starting:
        return fail(not_started_error());
    case Stage::Ready:
        break;
    }
    if (const HRESULT status = add_filter(*core_.get(), wide_from_utf8(uri_pattern)); FAILED(status)) {
        return fail(webview2_error("AddWebResourceRequestedFilter", status));
    }
    return {};
}

// Only registers the request handler; which requests reach it is decided by the filters and by
// wants_resource.
Result<void> WebViewWin::set_resource_handler_impl() {
    if (stage_ == Stage::Gone) return fail(closed_error());
    if (stage_ == Stage::Starting) return fail(not_started_error());
    return listen_for_requests();
}

HRESULT WebViewWin::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The view's own event carries the top frame's messages only; a child frame's go to its frame.
    const auto source = take_webview2_text([&](LPWSTR* text) { return args->get_Source(text); });
    auto body = take_webview2_text([&](LPWSTR* text) { return args->TryGetWebMessageAsString(text); });
    // A message whose source cannot be read, or whose body cannot be read as a string, is dropped
    // without an error to WebView2.
    if (source && body) report_page_message(*source, std::move(*body));
    return S_OK;
}

HRESULT WebViewWin::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    const std::string target = take_webview2_text([&](LPWSTR* text) { return args->get_Uri(text); }).value_or("");
    // The handle is copied before report_navigation because that call may destroy this view; the
    // copy keeps the shared cell alive so it can still be read.
    const auto handle = handle_;
    const bool allowed = report_navigation(target);
    if (*handle == nullptr) return S_OK;  // the handler closed the window; WebView2 still holds the args
    if (!allowed) {
        (void)args->put_Cancel(TRUE);
        UINT64 id = 0;
        // The id is kept so the completion of this cancelled navigation is not reported as a
        // failure; a later cancel replaces it.
        if (SUCCEEDED(args->get_NavigationId(&id))) cancelled_navigation_ = id;
        return S_OK;
    }
    // Only an allowed navigation is reported as started.
    report_load(LoadStep::Started, target);
    return S_OK;
}

HRESULT WebViewWin::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    // Only the completion whose id matches the remembered one is swallowed, and the remembered id
    // is cleared with it.
    if (cancelled_navigation_ && SUCCEEDED(args->get_NavigationId(&id)) && id == *cancelled_navigation_) {
        cancelled_navigation_.reset();
        return S_OK;  // refused here, not failed
    }
    BOOL success = FALSE;
    // A status that cannot be read counts as failure.
    if (FAILED(args->get_IsSuccess(&success))) success = FALSE;
    report_load(success ? LoadStep::Finished : LoadStep::Failed, url());
    return S_OK;
}

HRESULT WebViewWin::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Never a second web view: the request is handled here, and what the façade allows opens in this one.
    (void)args->put_Handled(TRUE);
    const std::string target = take_webview2_text([&](LPWSTR* text) { return args->get_Uri(text); }).value_or("");
    // The navigate result is discarded, so a refused or failed navigation leaves the event handled
    // and nothing opened.
    if (report_new_window(target)) (void)navigate_impl(target);
    return S_OK;
}

std::optional<std::string> WebViewWin::local_path(const std::string& uri) const {
    return local_origin_path(local_origin_, uri);
}

// Without a serve_local hook, the request is left unanswered here and S_OK returned. Otherwise the
// hook's reply becomes a response. Content-Type is set only for a non-empty MIME type,
// Content-Security-Policy only when one is given, and the reason phrase follows the status.
HRESULT WebViewWin::serve_local(const std::string& path, ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!hooks_ || !hooks_->serve_local) return S_OK;
    LocalResponse local = hooks_->serve_local(path);
    WebResourceResponse response;
    response.status = local.status;
    response.reason = reason_phrase(local.status);
    if (!local.mime_type.empty()) response.headers.emplace_back(HeaderText::lasting("Content-Type"), local.mime_type);
    if (local.csp_header) response.headers.emplace_back(HeaderText::lasting("Content-Security-Policy"), *local.csp_header);
    response.body = std::move(local.body);
    // The exchange answers at once, within this event, so its status is the handler's result.
    ResourceExchange exchange(ComRef<ICoreWebView2WebResourceRequestedEventArgs>::retain(args), environment_, log_);
    exchange.answer(std::move(response));
    return exchange.status();
}

HRESULT WebViewWin::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    // A failed read returns its status. A success with no request returns S_OK, and the event goes
    // unanswered.
    if (const HRESULT status = args->get_Request(request.put()); FAILED(status) || !request) return status;
    WebResourceRequest asked;
    asked.uri = take_webview2_text([&](LPWSTR* text) { return request->get_Uri(text); }).value_or("");
    asked.method = take_webview2_text([&](LPWSTR* text) { return request->get_Method(text); }).value_or("");
    // Requests to the local origin go to serve_local before wants_resource is asked, so the base
    // never sees them.
    if (const auto path = local_path(asked.uri)) return serve_local(*path, args);
    if (!wants_resource(asked.uri)) return S_OK;
    // Headers are copied only for requests that will be delivered.
    asked.headers = request_headers(*request.get());
    // The exchange is shared between the reply handed to the base and this handler, which defers
    // it afterwards.
    auto exchange = std::make_shared<ResourceExchange>(ComRef<ICoreWebView2WebResourceRequestedEventArgs>::retain(args),
                                                       environment_, log_);
    deliver_resource_request(asked, std::make_unique<WebView2ResourceReply>(exchange));
    // A reply still held answers later: WebView2 waits for it.
    exchange->defer();
    return exchange->status();
}

HRESULT WebViewWin::on_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
    COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    // A kind that cannot be read is treated as unknown.
    if (FAILED(args->get_PermissionKind(&kind))) kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
    // The URI is the requesting frame's document's, a child frame's included.
    const std::string requester = take_webview2_text([&](LPWSTR* text) { return args->get_Uri(text); }).value_or("");
    // Only the microphone is told apart; every other kind, unknown included, is reported as Other.
    const bool allowed = report_permission_request(
        kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE ? PermissionKind::Microphone : PermissionKind::Other, requester);
    // Decided either way: left undecided, WebView2 would ask the user itself.
    return args->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY);
}

HRESULT WebViewWin::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    const auto handlers = download_handlers();
    // With no handlers the event is left untouched.
    if (!handlers) return S_OK;  // the runtime's own handling
    ComRef<ICoreWebView2DownloadOperation> operation;
    if (const HRESULT status = args->get_DownloadOperation(operation.put()); FAILED(status) || !operation) return status;
    std::string url = take_webview2_text([&](LPWSTR* text) { return operation->get_Uri(text); }).value_or("");
    // The client shows its own progress; the runtime's download pane stays closed.
    (void)args->put_Handled(TRUE);
    DownloadDecision decision;
    if (handlers->requested) {
        // The handle guards the requested callback, which may close the window; after that the
        // args are left as they are.
        const auto handle = handle_;
        decision = handlers->requested(DownloadRequest{url, download_suggested_name(*args)});
        if (*handle == nullptr) return S_OK;
    }
    // A cancel decision takes precedence over any destination.
    if (decision.cancel) return args->put_Cancel(TRUE);
    if (decision.destination) {
        const std::wstring path = wide_from_utf8(*decision.destination);
        // A destination the runtime refuses is logged, and the download is cancelled rather than
        // left at the runtime's own path.
        if (const HRESULT status = args->put_ResultFilePath(path.c_str()); FAILED(status)) {
            log_webview2(log_, webview2_error("put_ResultFilePath", status).message);
            return args->put_Cancel(TRUE);
        }
    }
    // Follows for which ended() holds are dropped before the new one is added, so finished
    // downloads do not pile up.
    std::erase_if(downloads_, [](const auto& follow) { return follow->ended(); });
    downloads_.push_back(std::make_unique<DownloadFollow>(std::move(operation), std::move(url), handlers, log_));
    return S_OK;
}

}  // namespace wrenholm
