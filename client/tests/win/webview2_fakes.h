/*
 * Fake WebView2 COM objects for adapter tests. Each class is built on Fake over an SDK stub base,
 * which answers QueryInterface for the IIDs it is given and counts references; it overrides only
 * the methods the adapter uses. Those overrides record what they were asked into public fields and
 * return failures a test stores in status fields. Tests create objects with make_fake and hand the
 * controller and environment to the adapter; the controller gives back its FakeCore, and tests
 * raise events through the Registered members. Out-strings are allocated with CoTaskMemAlloc, so
 * whoever receives them frees them with CoTaskMemFree.
 */
#pragma once

// Fakes of WebView2's own COM interfaces: each answers the methods the adapter calls and records what
// it was asked; every other method returns E_NOTIMPL (the stub bases, made from the SDK's header).

#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/com_ref.h"
#include "webview2_stubs.h"

namespace wrenholm::test {

// Copies text into a CoTaskMemAlloc buffer, the allocator COM callers free out-strings with; the
// caller owns the result.
inline LPWSTR co_text(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    // It copies size + 1 characters so the terminating null comes along; "ab" takes three wchar_t.
    std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

// IUnknown over a stub: answers the interfaces named (and IUnknown), counts references.
template <class Stub>
class Fake : public Stub {
public:
    // iids lists the interfaces this object answers for besides IID_IUnknown.
    explicit Fake(std::vector<IID> iids) : iids_(std::move(iids)) {}
    virtual ~Fake() = default;
    // Unknown IIDs null the out pointer and return E_NOINTERFACE, which is how the adapter sees a
    // missing newer interface on an older runtime.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        bool known = IsEqualIID(iid, IID_IUnknown);
        for (const IID& own : iids_) known = known || IsEqualIID(iid, own);
        if (!known) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Stub*>(this);
        // Each successful query hands out a new reference, which the caller must Release.
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // The object is deleted when the count reaches zero; the virtual destructor lets the derived
    // class's fields go with it.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    std::vector<IID> iids_;

private:
    // The count starts at one, the reference held by whoever called new.
    std::atomic<ULONG> references_{1};
};

template <class T, class... Args>
ComRef<T> make_fake(Args&&... args) {
    // make_fake passes the new object to ComRef::adopt rather than retain, so the ComRef takes
    // that first reference as its own instead of adding a second.
    return ComRef<T>::adopt(new T(std::forward<Args>(args)...));
}

// A handler the adapter registered, kept so that the test can raise its event.
template <class Handler>
struct Registered {
    // This holds one reference to the handler most recently added; a later add replaces it.
    ComRef<Handler> handler;
    HRESULT add(Handler* added, EventRegistrationToken* token) {
        handler = ComRef<Handler>::retain(added);
        // Every registration gets token 1 and remove ignores the token, so each event holds at
        // most one handler.
        token->value = 1;
        return S_OK;
    }
    HRESULT remove() {
        handler.reset();
        return S_OK;
    }
    // Raises the event as WebView2 does, if a handler is registered; the handler may remove itself.
    template <class Sender, class Args>
    HRESULT raise(Sender* sender, Args* args) {
        // The copy keeps the handler alive through Invoke even if the handler calls remove and
        // resets the member; with no handler, raise returns S_OK.
        const ComRef<Handler> held = handler;
        return held ? held->Invoke(sender, args) : S_OK;
    }
};

// One filter registration as the adapter made it; the defaulted == lets tests compare whole
// vectors of these with EXPECT_EQ.
struct FilterAdded {
    std::wstring pattern;
    std::optional<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS> kinds;  // none: the older method
    friend bool operator==(const FilterAdded&, const FilterAdded&) = default;
};

class FakeSettings final : public Fake<StubICoreWebView2Settings> {
public:
    FakeSettings() : Fake({IID_ICoreWebView2Settings}) {}
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
        devtools = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) override {
        zoom_control = value != FALSE;
        return S_OK;
    }
    // Each of these stays empty until the adapter sets it, so a test can tell "never set" from
    // false.
    std::optional<bool> devtools;
    std::optional<bool> zoom_control;
};

// FakeCore is the core view. It records scripts, filters, navigations and executed scripts, and
// fails filters or navigation with the status a test stores.
class FakeCore final : public Fake<StubICoreWebView2_22> {
public:
    // An older runtime answers neither the download interface, nor the one with the script's result, nor
    // the one with request source kinds.
    explicit FakeCore(bool newer)
        : Fake(newer ? std::vector<IID>{IID_ICoreWebView2, IID_ICoreWebView2_4, IID_ICoreWebView2_21, IID_ICoreWebView2_22}
                     : std::vector<IID>{IID_ICoreWebView2}) {}

    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
        // The completion handler is ignored and never invoked.
        scripts.emplace_back(script);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        // The status is checked before recording, so a refused filter never shows up in filters.
        if (FAILED(filter_status)) return filter_status;
        filters.push_back({uri, std::nullopt});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
        if (FAILED(filter_status)) return filter_status;
        filters.push_back({uri, kinds});
        return S_OK;
    }
    // The navigation is recorded even when refused, but on_navigate runs only for a successful
    // status, and navigate_status is returned either way.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        navigations.emplace_back(uri);
        if (SUCCEEDED(navigate_status) && on_navigate) on_navigate(uri);
        return navigate_status;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        *uri = co_text(source);
        return S_OK;
    }
    // Every call returns the same FakeSettings with one added reference, so settings applied
    // through any handle can be read from settings.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** made) override {
        *made = settings.get();
        (*made)->AddRef();
        return S_OK;
    }
    // The handler is kept rather than invoked; a test completes the script later by invoking the
    // stored script_done entry.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
        executed.emplace_back(script);
        script_done.push_back(ComRef<ICoreWebView2ExecuteScriptCompletedHandler>::retain(done));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScriptWithResult(LPCWSTR script,
                                                      ICoreWebView2ExecuteScriptWithResultCompletedHandler* done) override {
        executed.emplace_back(script);
        script_result_done.push_back(ComRef<ICoreWebView2ExecuteScriptWithResultCompletedHandler>::retain(done));
        return S_OK;
    }
// For each event, this expands to an add_/remove_ pair forwarding to a Registered member named
// after the event, so a test calls, for example, core->NavigationStarting.raise(sender, args).
#define WRENHOLM_FAKE_EVENT(Name, Handler)                                                       \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
        return Name.add(handler, token);                                                         \
    }                                                                                            \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken) override { return Name.remove(); } \
    Registered<Handler> Name;
    WRENHOLM_FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
    WRENHOLM_FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    WRENHOLM_FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    WRENHOLM_FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
    WRENHOLM_FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
    WRENHOLM_FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
    WRENHOLM_FAKE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
    WRENHOLM_FAKE_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
#undef WRENHOLM_FAKE_EVENT

    std::vector<std::wstring> scripts;
    // This records both filter methods in call order; kinds is empty for entries made by the older
    // method.
    std::vector<FilterAdded> filters;
    std::vector<std::wstring> navigations;
    // Scripts from both ExecuteScript methods are recorded here in call order.
    std::vector<std::wstring> executed;
    // This holds one handler per ExecuteScript call, in call order; handlers from
    // ExecuteScriptWithResult go to script_result_done instead.
    std::vector<ComRef<ICoreWebView2ExecuteScriptCompletedHandler>> script_done;
    std::vector<ComRef<ICoreWebView2ExecuteScriptWithResultCompletedHandler>> script_result_done;
    // get_Source returns this value; a test sets it to stand for the page the engine shows.
    std::wstring source = L"about:blank";
    HRESULT navigate_status = S_OK;
    // Any failing value makes both filter methods return it without recording.
    HRESULT filter_status = S_OK;  // of either filter method
    // What the engine does with an accepted navigation, where a test plays the engine's part.
    std::function<void(const std::wstring& uri)> on_navigate;
    // Each FakeCore creates its own settings object.
    ComRef<FakeSettings> settings = make_fake<FakeSettings>();
};

// A thrown script exception that returns its name and message as new CoTaskMemAlloc strings on
// every call.
class FakeScriptException final : public Fake<StubICoreWebView2ScriptException> {
public:
    FakeScriptException(std::wstring name, std::wstring message)
        : Fake({IID_ICoreWebView2ScriptException}), name_(std::move(name)), message_(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override {
        *name = co_text(name_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* message) override {
        *message = co_text(message_);
        return S_OK;
    }

private:
    std::wstring name_;
    std::wstring message_;
};

// The result of a script: its value, or the exception it threw (none: it ran to its end).
class FakeScriptResult final : public Fake<StubICoreWebView2ExecuteScriptResult> {
public:
    explicit FakeScriptResult(ComRef<FakeScriptException> exception = {})
        : Fake({IID_ICoreWebView2ExecuteScriptResult}), exception_(std::move(exception)) {}
    HRESULT STDMETHODCALLTYPE get_Succeeded(BOOL* succeeded) override {
        *succeeded = exception_ ? FALSE : TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Exception(ICoreWebView2ScriptException** exception) override {
        *exception = exception_.get();
        if (*exception != nullptr) (*exception)->AddRef();
        return S_OK;
    }

private:
    ComRef<FakeScriptException> exception_;
};

// The controller keeps its FakeCore alive and records bounds, visibility, focus moves, parent
// moves and Close.
class FakeController final : public Fake<StubICoreWebView2Controller> {
public:
    explicit FakeController(ComRef<FakeCore> core) : Fake({IID_ICoreWebView2Controller}), core_(std::move(core)) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        *view = core_.get();
        // The caller receives a new reference to the shared core and must Release it.
        core_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
        bounds = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        visible = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        closed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        // Reasons are kept in call order, so a test can check both how many moves happened and
        // which kinds.
        focus_moves.push_back(reason);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        // Only the number of calls is kept.
        ++parent_moves;
        return S_OK;
    }
    std::vector<COREWEBVIEW2_MOVE_FOCUS_REASON> focus_moves;
    int parent_moves = 0;
    std::optional<RECT> bounds;
    std::optional<bool> visible;
    bool closed = false;

private:
    ComRef<FakeCore> core_;
};

// A response as FakeEnvironment makes it, holding the values CreateWebResourceResponse was given.
class FakeResponse final : public Fake<StubICoreWebView2WebResourceResponse> {
public:
    FakeResponse() : Fake({IID_ICoreWebView2WebResourceResponse}) {}
    int status = 0;
    std::wstring reason;
    std::wstring headers;
    ComRef<IStream> content;  // as WebView2 holds it: read only when the body is sent on

    // The body as WebView2 reads it; none without a stream, or when a read fails.
    [[nodiscard]] std::optional<std::string> body() const {
        // Without a stream there is no body, which is distinct from an empty body.
        if (!content) return std::nullopt;
        std::string bytes;
        char chunk[256];
        ULONG read = 0;
        HRESULT outcome = S_OK;
        while (SUCCEEDED(outcome = content->Read(chunk, sizeof chunk, &read)) && read > 0) bytes.append(chunk, read);
        if (FAILED(outcome)) return std::nullopt;
        return bytes;
    }
};

class FakeEnvironment final : public Fake<StubICoreWebView2Environment> {
public:
    FakeEnvironment() : Fake({IID_ICoreWebView2Environment}) {}
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** made) override {
        // A failing create_failure makes every response creation fail before anything is made.
        if (FAILED(create_failure)) return create_failure;
        auto response = make_fake<FakeResponse>();
        response->status = status;
        response->reason = reason;
        response->headers = headers;
        // The stream is retained, not read, so its content is read only later, by body().
        response->content = ComRef<IStream>::retain(content);
        *made = response.get();
        (*made)->AddRef();
        return S_OK;
    }
    HRESULT create_failure = S_OK;
};

class FakeIterator final : public Fake<StubICoreWebView2HttpHeadersCollectionIterator> {
public:
    explicit FakeIterator(std::vector<std::pair<std::wstring, std::wstring>> headers)
        : Fake({IID_ICoreWebView2HttpHeadersCollectionIterator}), headers_(std::move(headers)) {}
    // at_ must be below headers_.size(); callers check get_HasCurrentHeader before reading.
    HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
        *name = co_text(headers_[at_].first);
        *value = co_text(headers_[at_].second);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
        *has = at_ < headers_.size() ? TRUE : FALSE;
        return S_OK;
    }
    // MoveNext advances first, then reports whether a header is there, so with two headers the
    // second MoveNext gives FALSE.
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
        ++at_;
        return get_HasCurrentHeader(has);
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> headers_;
    std::size_t at_ = 0;
};

class FakeHeaders final : public Fake<StubICoreWebView2HttpRequestHeaders> {
public:
    explicit FakeHeaders(std::vector<std::pair<std::wstring, std::wstring>> headers)
        : Fake({IID_ICoreWebView2HttpRequestHeaders}), headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override {
        *iterator = new FakeIterator(headers_);
        return S_OK;
    }

private:
    std::vector<std::pair<std::wstring, std::wstring>> headers_;
};

class FakeRequest final : public Fake<StubICoreWebView2WebResourceRequest> {
public:
    FakeRequest(std::wstring method, std::wstring uri, std::vector<std::pair<std::wstring, std::wstring>> headers)
        : Fake({IID_ICoreWebView2WebResourceRequest}), method_(std::move(method)), uri_(std::move(uri)),
          headers_(std::move(headers)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        *method = co_text(method_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
        *headers = new FakeHeaders(headers_);
        return S_OK;
    }

private:
    std::wstring method_;
    std::wstring uri_;
    std::vector<std::pair<std::wstring, std::wstring>> headers_;
};

// The calls that settle a request, in the order they came ("put_Response", "Complete").
using SettlingCalls = std::vector<std::string>;

class FakeDeferral final : public Fake<StubICoreWebView2Deferral> {
public:
    // Complete is appended to the owning args' calls, so a test can see whether it came after
    // put_Response.
    explicit FakeDeferral(SettlingCalls* calls) : Fake({IID_ICoreWebView2Deferral}), calls_(calls) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        ++completed;
        calls_->push_back("Complete");
        return S_OK;
    }
    int completed = 0;

private:
    SettlingCalls* calls_;  // the request's, which holds this deferral
};

// These are the arguments of one resource request. They log put_Response and Complete in order,
// and can fail either put_Response or GetDeferral.
class FakeResourceArgs final : public Fake<StubICoreWebView2WebResourceRequestedEventArgs> {
public:
    FakeResourceArgs(std::wstring method, std::wstring uri, std::vector<std::pair<std::wstring, std::wstring>> headers = {})
        : Fake({IID_ICoreWebView2WebResourceRequestedEventArgs}),
          request_(make_fake<FakeRequest>(std::move(method), std::move(uri), std::move(headers))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        *request = request_.get();
        (*request)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        // The call is logged before the failure check, so a refused put_Response still appears in
        // calls.
        calls.push_back("put_Response");
        if (FAILED(response_failure)) return response_failure;
        // value must be a FakeResponse, as FakeEnvironment makes them, for the cast to hold.
        response = ComRef<FakeResponse>::retain(static_cast<FakeResponse*>(value));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** made) override {
        if (FAILED(deferral_failure)) return deferral_failure;
        // Each GetDeferral makes a new deferral that replaces the one kept before.
        deferral = make_fake<FakeDeferral>(&calls);
        *made = deferral.get();
        (*made)->AddRef();
        return S_OK;
    }
    ComRef<FakeResponse> response;
    ComRef<FakeDeferral> deferral;
    SettlingCalls calls;
    HRESULT response_failure = S_OK;
    HRESULT deferral_failure = S_OK;

private:
    ComRef<FakeRequest> request_;
};

// A web message with a fixed source and string body, both returned as new CoTaskMemAlloc strings.
class FakeMessageArgs final : public Fake<StubICoreWebView2WebMessageReceivedEventArgs> {
public:
    FakeMessageArgs(std::wstring source, std::wstring body)
        : Fake({IID_ICoreWebView2WebMessageReceivedEventArgs}), source_(std::move(source)), body_(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        *source = co_text(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* body) override {
        *body = co_text(body_);
        return S_OK;
    }

private:
    std::wstring source_;
    std::wstring body_;
};

class FakeNavigationArgs final : public Fake<StubICoreWebView2NavigationStartingEventArgs> {
public:
    explicit FakeNavigationArgs(std::wstring uri) : Fake({IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = 7;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        // Only the last value put is kept.
        cancelled = value != FALSE;
        return S_OK;
    }
    bool cancelled = false;

private:
    std::wstring uri_;
};

class FakeLoadingArgs final : public Fake<StubICoreWebView2ContentLoadingEventArgs> {
public:
    // This type overrides nothing; it exists so ContentLoading can be raised with args of the
    // right interface.
    FakeLoadingArgs() : Fake({IID_ICoreWebView2ContentLoadingEventArgs}) {}
};

class FakeCompletedArgs final : public Fake<StubICoreWebView2NavigationCompletedEventArgs> {
public:
    // The id and outcome are fixed at construction and returned as given.
    FakeCompletedArgs(UINT64 id, bool success) : Fake({IID_ICoreWebView2NavigationCompletedEventArgs}), id_(id), success_(success) {}
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        *success = success_ ? TRUE : FALSE;
        return S_OK;
    }

private:
    UINT64 id_;
    bool success_;
};

class FakeNewWindowArgs final : public Fake<StubICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit FakeNewWindowArgs(std::wstring uri) : Fake({IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        // Handled records whether the adapter took the new-window request itself.
        handled = value != FALSE;
        return S_OK;
    }
    bool handled = false;

private:
    std::wstring uri_;
};

class FakePermissionArgs final : public Fake<StubICoreWebView2PermissionRequestedEventArgs> {
public:
    FakePermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring uri)
        : Fake({IID_ICoreWebView2PermissionRequestedEventArgs}), kind_(kind), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }
    // The requesting frame's document.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
        // The state starts at DEFAULT, so a test can tell a request the adapter left alone from
        // one it allowed or denied.
        state = value;
        return S_OK;
    }
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

private:
    COREWEBVIEW2_PERMISSION_KIND kind_;
    std::wstring uri_;
};

// A download whose progress fields a test sets before raising BytesReceivedChanged or
// StateChanged.
class FakeDownload final : public Fake<StubICoreWebView2DownloadOperation> {
public:
    explicit FakeDownload(std::wstring uri) : Fake({IID_ICoreWebView2DownloadOperation}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = co_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* value) override {
        *value = received;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* value) override {
        *value = total;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) override {
        *value = state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        *path = co_text(result_path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return BytesReceivedChanged.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken) override {
        return BytesReceivedChanged.remove();
    }
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return StateChanged.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken) override { return StateChanged.remove(); }

    Registered<ICoreWebView2BytesReceivedChangedEventHandler> BytesReceivedChanged;
    Registered<ICoreWebView2StateChangedEventHandler> StateChanged;
    INT64 received = 0;
    INT64 total = 0;
    // The state starts as in progress until a test changes it.
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    std::wstring result_path;

private:
    std::wstring uri_;
};

class FakeDownloadArgs final : public Fake<StubICoreWebView2DownloadStartingEventArgs> {
public:
    // path starts as the suggested file path; get_ResultFilePath returns it and put_ResultFilePath
    // replaces it, so a test reads the adapter's choice here.
    FakeDownloadArgs(ComRef<FakeDownload> download, std::wstring suggested)
        : Fake({IID_ICoreWebView2DownloadStartingEventArgs}), download_(std::move(download)), path(std::move(suggested)) {}
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        *operation = download_.get();
        (*operation)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override {
        *value = co_text(path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
        path = value;
        return S_OK;
    }
    // Cancel and Handled are kept as separate flags, so a test can check each one on its own.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancelled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value != FALSE;
        return S_OK;
    }
    bool cancelled = false;
    bool handled = false;

private:
    ComRef<FakeDownload> download_;

public:
    std::wstring path;
};

}  // namespace wrenholm::test
