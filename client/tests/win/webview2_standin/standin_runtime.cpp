// The stand-in WebView2 runtime: a loader's exports, an environment, controllers and web views that
// record every call (standin_session.h), fail the calls a test names, deliver their completions and
// events through the thread's messages as WebView2 does, and render nothing. Test-only: it is built in
// a folder of its own with a copy of the program, never beside the program that is shipped.

#include <windows.h>

#include <objbase.h>

#include <WebView2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/com_ref.h"
#include "standin_session.h"
#include "webview2_stubs.h"

namespace wrenholm::standin {
namespace {

// Replaces the WebView2 loader's exports with functions that hand the program recording COM
// objects: an environment, controllers, core web views, and the argument objects their events
// carry. Every object derives from Recorded, which passes each call through the shared Session.
// The Session logs the call under a subject ("loader", "environment", "viewN" or a name the test
// chose) and can return a status the test set instead. Creation completions, Navigate and script
// completions are queued on the session rather than invoked inline, so the program sees them only
// after its own call has returned. Web views are kept in a numbered map, so that the test commands
// run_command parses can raise events on them; started_session installs that parser on the first
// loader call.
Session& session() { return Session::get(); }

// Pairs an interface ID with its printable name, so QueryInterface can record which interface was
// asked for by name rather than by GUID.
struct NamedInterface {
    IID iid;
    const char* name;
};
// Builds a NamedInterface by pasting IID_ onto the interface name and stringising the same name,
// so the two can never disagree.
#define WRENHOLM_NAMED(I) NamedInterface{IID_##I, #I}

// A stub that answers IUnknown, its own interfaces and records every call under its subject. A call
// the stand-in does not answer is recorded too; setters, event registrations and notifications are
// taken (S_OK), the rest is E_NOTIMPL, as a runtime too old for them would answer.
template <class Stub>
class Recorded : public Stub {
public:
    // The reference count starts at one, and make adopts that first reference, so a newly made
    // object is owned by exactly one ComRef.
    Recorded(std::string subject, std::vector<NamedInterface> interfaces)
        : subject_(std::move(subject)), interfaces_(std::move(interfaces)) {}
    virtual ~Recorded() = default;

    // IUnknown is answered without being recorded or checked for faults. Each listed interface is
    // recorded as "QueryInterface:<name>" and can be failed on its own; for example, a fault on
    // "QueryInterface:ICoreWebView2_22" makes only that interface unavailable to the program.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // The out pointer is cleared before any early return, so on every failure path the caller
        // gets null rather than whatever was there before.
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *object = static_cast<Stub*>(this);
            this->AddRef();
            return S_OK;
        }
        // Only IIDs in the list given to the constructor are answered; an IID not in the list
        // falls through to E_NOINTERFACE without being recorded.
        for (const auto& own : interfaces_) {
            if (!IsEqualIID(iid, own.iid)) continue;
            if (auto failed = enter(std::string("QueryInterface:") + own.name)) return *failed;
            *object = static_cast<Stub*>(this);
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // The count is saved before any delete, so the return never reads a member of a freed object;
    // the call that brings the count to zero deletes the object.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    // Reached for stub methods that this code does not override. The call is recorded with the
    // detail "(unanswered)" and can still be faulted. Otherwise the answer depends on the name:
    // "put_IsMuted" or "add_Foo" get S_OK, while a getter such as "get_Bar" gets E_NOTIMPL.
    HRESULT unanswered(const char* method) override {
        const std::string_view name(method);
        if (auto failed = enter(name, "(unanswered)")) return *failed;
        const bool taken = name.starts_with("put_") || name.starts_with("add_") || name.starts_with("remove_") ||
                           name.starts_with("Notify") || name == "MoveFocus";
        return taken ? S_OK : E_NOTIMPL;
    }
    [[nodiscard]] const std::string& subject() const { return subject_; }

protected:
    // Returns a status only when the session holds a fault for this subject and method. Every
    // caller returns that status before doing any work, so a faulted call changes nothing and
    // hands out nothing.
    std::optional<HRESULT> enter(std::string_view method, std::string_view detail = {}) {
        return session().call(subject_, method, detail);
    }

private:
    std::string subject_;
    std::vector<NamedInterface> interfaces_;
    ULONG references_ = 1;
};

// Takes over the initial reference from the constructor instead of adding one; when the returned
// ComRef is dropped without the object being handed out, the object is deleted.
template <class T, class... Args>
ComRef<T> make(Args&&... args) {
    return ComRef<T>::adopt(new T(std::forward<Args>(args)...));
}

// Adds the reference that belongs to the caller's out parameter, so the object outlives the local
// ComRef it came from; a null object is written out as null with no AddRef.
template <class Interface>
void hand_out(Interface* object, Interface** out) {
    *out = object;
    if (object != nullptr) object->AddRef();
}

// A WebView2 filter pattern: "*" stands for any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
    // An empty pattern matches only an empty text, which ends each successful recursion.
    if (pattern.empty()) return text.empty();
    if (pattern.front() == L'*') {
        // The skip runs up to and including text.size(), so a star can match nothing, and a
        // trailing star can swallow the whole remainder.
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (matches(pattern.substr(1), text.substr(skip))) return true;
        }
        return false;
    }
    return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
}

// Reads in 4096-byte chunks from the stream's current position and stops at the first read that
// fails or returns zero bytes, keeping whatever came before it.
std::string body_of(IStream* stream) {
    std::string bytes;
    char chunk[4096];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) bytes.append(chunk, read);
    return bytes;
}

// Events and their arguments.

class StandInResponse final : public Recorded<StubICoreWebView2WebResourceResponse> {
public:
    // Recorded under "environment", since only the environment's CreateWebResourceResponse makes
    // these. The body stream is kept until put_Response reads it.
    StandInResponse(int status_code, std::string phrase, std::string header_block, IStream* body)
        : Recorded("environment", {WRENHOLM_NAMED(ICoreWebView2WebResourceResponse)}),
          status(status_code), reason(std::move(phrase)), headers(std::move(header_block)),
          content(ComRef<IStream>::retain(body)) {}
    // The fields are public because put_Response reads them straight off the object it is given.
    int status;
    std::string reason;
    std::string headers;
    ComRef<IStream> content;
};

class StandInDeferral final : public Recorded<StubICoreWebView2Deferral> {
public:
    explicit StandInDeferral(std::string subject)
        : Recorded(std::move(subject), {WRENHOLM_NAMED(ICoreWebView2Deferral)}) {}
    // Completing only records the call; nothing in this runtime waits for a deferral.
    HRESULT STDMETHODCALLTYPE Complete() override {
        if (auto failed = enter("Complete")) return *failed;
        return S_OK;
    }
};

// Created with the subject of the event arguments that own it, so its getters appear in the log
// under the test's request name.
class StandInRequest final : public Recorded<StubICoreWebView2WebResourceRequest> {
public:
    StandInRequest(std::string subject, std::string method, std::string uri)
        : Recorded(std::move(subject), {WRENHOLM_NAMED(ICoreWebView2WebResourceRequest)}),
          method_(std::move(method)), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (auto failed = enter("get_Uri")) return *failed;
        *uri = task_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        if (auto failed = enter("get_Method")) return *failed;
        *method = task_text(method_);
        return S_OK;
    }

private:
    std::string method_;
    std::string uri_;
};

// Subject and request share the name the test gave in its command; the source kind is the one the
// command chose. The resource context this object reports is always DOCUMENT, whatever filter
// admitted the request.
class StandInResourceArgs final : public Recorded<StubICoreWebView2WebResourceRequestedEventArgs2> {
public:
    StandInResourceArgs(const std::string& name, std::string method, std::string uri,
                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind)
        : Recorded(name, {WRENHOLM_NAMED(ICoreWebView2WebResourceRequestedEventArgs),
                          WRENHOLM_NAMED(ICoreWebView2WebResourceRequestedEventArgs2)}),
          request_(make<StandInRequest>(name, std::move(method), std::move(uri))), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        if (auto failed = enter("get_Request")) return *failed;
        hand_out<ICoreWebView2WebResourceRequest>(request_.get(), request);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        if (auto failed = enter("get_ResourceContext")) return *failed;
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* kind) override {
        if (auto failed = enter("get_RequestedSourceKind")) return *failed;
        *kind = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        if (auto failed = enter("GetDeferral")) return *failed;
        auto made = make<StandInDeferral>(subject());
        hand_out<ICoreWebView2Deferral>(made.get(), deferral);
        return S_OK;
    }
    // What the runtime would send: the response as it is set, its body read whole into "<name>.body".
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        // The response must be one made by StandInEnvironment::CreateWebResourceResponse; the cast
        // reads the status, reason, headers and body from its public fields.
        auto* answer = static_cast<StandInResponse*>(response);
        // The recorded detail is, for example, "200 OK", or "none" when the program clears the
        // response.
        const std::string set = answer == nullptr ? "none" : std::to_string(answer->status) + " " + answer->reason;
        if (auto failed = enter("put_Response", set)) return *failed;
        // A null response is recorded, but no headers or body are noted for it.
        if (answer == nullptr) return S_OK;
        session().note(subject(), "headers " + answer->headers);
        if (answer->content) {
            // The body goes to the session as a whole, and the note keeps only its length; a
            // 1234-byte body is noted as "body 1234".
            const std::string body = body_of(answer->content.get());
            session().write_body(subject(), body);
            session().note(subject(), "body " + std::to_string(body.size()));
        } else {
            session().note(subject(), "body none");
        }
        return S_OK;
    }

private:
    ComRef<StandInRequest> request_;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind_;
};

class StandInMessageArgs final : public Recorded<StubICoreWebView2WebMessageReceivedEventArgs> {
public:
    StandInMessageArgs(std::string subject, std::string source, std::string body)
        : Recorded(std::move(subject), {WRENHOLM_NAMED(ICoreWebView2WebMessageReceivedEventArgs)}),
          source_(std::move(source)), body_(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        if (auto failed = enter("get_Source")) return *failed;
        *source = task_text(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* body) override {
        if (auto failed = enter("TryGetWebMessageAsString")) return *failed;
        *body = task_text(body_);
        return S_OK;
    }

private:
    std::string source_;
    std::string body_;
};

// The public cancelled flag is read back by raise_navigation once the handler returns, to decide
// whether the view's source changes.
class StandInNavigationArgs final : public Recorded<StubICoreWebView2NavigationStartingEventArgs> {
public:
    StandInNavigationArgs(std::string subject, std::string uri, UINT64 id)
        : Recorded(std::move(subject), {WRENHOLM_NAMED(ICoreWebView2NavigationStartingEventArgs)}),
          uri_(std::move(uri)), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (auto failed = enter("get_Uri")) return *failed;
        *uri = task_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (auto failed = enter("get_NavigationId")) return *failed;
        *id = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        if (auto failed = enter("put_Cancel", cancel ? "true" : "false")) return *failed;
        cancelled = cancel != FALSE;
        return S_OK;
    }
    bool cancelled = false;

private:
    std::string uri_;
    UINT64 id_;
};

// Content-loading arguments always report a page that is not an error page.
class StandInLoadingArgs final : public Recorded<StubICoreWebView2ContentLoadingEventArgs> {
public:
    StandInLoadingArgs(std::string subject, UINT64 id)
        : Recorded(std::move(subject), {WRENHOLM_NAMED(ICoreWebView2ContentLoadingEventArgs)}), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (auto failed = enter("get_NavigationId")) return *failed;
        *id = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
        if (auto failed = enter("get_IsErrorPage")) return *failed;
        *error_page = FALSE;
        return S_OK;
    }

private:
    UINT64 id_;
};

// A successful load reports web error status UNKNOWN; a failed load reports CONNECTION_ABORTED,
// and get_IsSuccess returns FALSE.
class StandInCompletedArgs final : public Recorded<StubICoreWebView2NavigationCompletedEventArgs> {
public:
    StandInCompletedArgs(std::string subject, UINT64 id, bool success)
        : Recorded(std::move(subject), {WRENHOLM_NAMED(ICoreWebView2NavigationCompletedEventArgs)}), id_(id),
          success_(success) {}
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        if (auto failed = enter("get_NavigationId")) return *failed;
        *id = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override {
        if (auto failed = enter("get_IsSuccess")) return *failed;
        *success = success_ ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        if (auto failed = enter("get_WebErrorStatus")) return *failed;
        *status = success_ ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED;
        return S_OK;
    }

private:
    UINT64 id_;
    bool success_;
};

class StandInPermissionArgs final : public Recorded<StubICoreWebView2PermissionRequestedEventArgs> {
public:
    StandInPermissionArgs(std::string subject, COREWEBVIEW2_PERMISSION_KIND kind, std::string uri)
        : Recorded(std::move(subject), {WRENHOLM_NAMED(ICoreWebView2PermissionRequestedEventArgs)}), kind_(kind),
          uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        if (auto failed = enter("get_PermissionKind")) return *failed;
        *kind = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (auto failed = enter("get_Uri")) return *failed;
        *uri = task_text(uri_);
        return S_OK;
    }
    // The state is written out by its enum value: 0, 1 and 2 become "default", "allow" and "deny",
    // and any other value becomes "?". The state itself is not kept.
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        const char* names[] = {"default", "allow", "deny"};
        if (auto failed = enter("put_State", state >= 0 && state <= 2 ? names[state] : "?")) return *failed;
        return S_OK;
    }

private:
    COREWEBVIEW2_PERMISSION_KIND kind_;
    std::string uri_;
};

// The download never progresses: its state reads IN_PROGRESS every time it is asked.
class StandInDownload final : public Recorded<StubICoreWebView2DownloadOperation> {
public:
    StandInDownload(std::string subject, std::string uri)
        : Recorded(std::move(subject), {WRENHOLM_NAMED(ICoreWebView2DownloadOperation)}), uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        if (auto failed = enter("get_Uri")) return *failed;
        *uri = task_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override {
        if (auto failed = enter("get_State")) return *failed;
        *state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
        return S_OK;
    }

private:
    std::string uri_;
};

// The operation object shares the event's subject. The result file path starts at a fixed default
// until the program puts its own.
class StandInDownloadArgs final : public Recorded<StubICoreWebView2DownloadStartingEventArgs> {
public:
    StandInDownloadArgs(const std::string& subject, std::string uri)
        : Recorded(subject, {WRENHOLM_NAMED(ICoreWebView2DownloadStartingEventArgs)}),
          operation_(make<StandInDownload>(subject, std::move(uri))) {}
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        if (auto failed = enter("get_DownloadOperation")) return *failed;
        hand_out<ICoreWebView2DownloadOperation>(operation_.get(), operation);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        if (auto failed = enter("get_ResultFilePath")) return *failed;
        *path = task_text(path_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
        path_ = narrow(path);
        if (auto failed = enter("put_ResultFilePath", path_)) return *failed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        if (auto failed = enter("put_Cancel", cancel ? "true" : "false")) return *failed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        if (auto failed = enter("put_Handled", handled ? "true" : "false")) return *failed;
        return S_OK;
    }

private:
    ComRef<StandInDownload> operation_;
    std::string path_ = "C:\\users\\standin\\Downloads\\download";
};

// Neither getter goes through enter, so calls on a script result are neither recorded nor
// faultable. The result always reports success with the JSON text "null".
class StandInScriptResult final : public Recorded<StubICoreWebView2ExecuteScriptResult> {
public:
    explicit StandInScriptResult(std::string subject)
        : Recorded(std::move(subject), {WRENHOLM_NAMED(ICoreWebView2ExecuteScriptResult)}) {}
    HRESULT STDMETHODCALLTYPE get_Succeeded(BOOL* succeeded) override {
        *succeeded = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultAsJson(LPWSTR* json) override {
        *json = task_text("null");
        return S_OK;
    }
};

// An event's handler as the program registered it.
template <class Handler>
struct Event {
    ComRef<Handler> handler;
};

class StandInSettings final : public Recorded<StubICoreWebView2Settings> {
public:
    explicit StandInSettings(std::string subject)
        : Recorded(std::move(subject), {WRENHOLM_NAMED(ICoreWebView2Settings)}) {}
};

// Answers every ICoreWebView2 interface from the first up to _22, so a program asking for any of
// them succeeds unless a test faults that QueryInterface.
class StandInCore final : public Recorded<StubICoreWebView2_22> {
public:
    explicit StandInCore(const std::string& subject)
        : Recorded(subject, {WRENHOLM_NAMED(ICoreWebView2),    WRENHOLM_NAMED(ICoreWebView2_2),
                             WRENHOLM_NAMED(ICoreWebView2_3),  WRENHOLM_NAMED(ICoreWebView2_4),
                             WRENHOLM_NAMED(ICoreWebView2_5),  WRENHOLM_NAMED(ICoreWebView2_6),
                             WRENHOLM_NAMED(ICoreWebView2_7),  WRENHOLM_NAMED(ICoreWebView2_8),
                             WRENHOLM_NAMED(ICoreWebView2_9),  WRENHOLM_NAMED(ICoreWebView2_10),
                             WRENHOLM_NAMED(ICoreWebView2_11), WRENHOLM_NAMED(ICoreWebView2_12),
                             WRENHOLM_NAMED(ICoreWebView2_13), WRENHOLM_NAMED(ICoreWebView2_14),
                             WRENHOLM_NAMED(ICoreWebView2_15), WRENHOLM_NAMED(ICoreWebView2_16),
                             WRENHOLM_NAMED(ICoreWebView2_17), WRENHOLM_NAMED(ICoreWebView2_18),
                             WRENHOLM_NAMED(ICoreWebView2_19), WRENHOLM_NAMED(ICoreWebView2_20),
                             WRENHOLM_NAMED(ICoreWebView2_21), WRENHOLM_NAMED(ICoreWebView2_22)}),
          settings_(make<StandInSettings>(subject)) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        if (auto failed = enter("get_Settings")) return *failed;
        hand_out<ICoreWebView2Settings>(settings_.get(), settings);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        if (auto failed = enter("get_Source")) return *failed;
        *uri = task_text(source_);
        return S_OK;
    }
    // The runtime starts the navigation after the call returns; its NavigationStarting comes then.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        const std::string target = narrow(uri);
        if (auto failed = enter("Navigate", target)) return *failed;
        const UINT64 id = ++navigations_;
        ComRef<StandInCore> self = ComRef<StandInCore>::retain(this);
        session().later([self, target, id] { self->raise_navigation(target, id); });
        return S_OK;
    }
    // Script IDs count per view: "script1", "script2" and so on. A null completion handler skips
    // the completion but still counts as a successful call.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        if (auto failed = enter("AddScriptToExecuteOnDocumentCreated", narrow(script))) return *failed;
        if (done != nullptr) {
            auto handler = ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::retain(done);
            const std::wstring id = L"script" + std::to_wstring(++scripts_);
            session().later([handler, id] { (void)handler->Invoke(S_OK, id.c_str()); });
        }
        return S_OK;
    }
    // The completion reports S_OK with the JSON text "null", whatever the script was.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
        if (auto failed = enter("ExecuteScript", narrow(script))) return *failed;
        if (done != nullptr) {
            auto handler = ComRef<ICoreWebView2ExecuteScriptCompletedHandler>::retain(done);
            session().later([handler] { (void)handler->Invoke(S_OK, L"null"); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScriptWithResult(
        LPCWSTR script, ICoreWebView2ExecuteScriptWithResultCompletedHandler* done) override {
        if (auto failed = enter("ExecuteScriptWithResult", narrow(script))) return *failed;
        if (done != nullptr) {
            auto handler = ComRef<ICoreWebView2ExecuteScriptWithResultCompletedHandler>::retain(done);
            auto result = make<StandInScriptResult>(subject());
            session().later([handler, result] { (void)handler->Invoke(S_OK, result.get()); });
        }
        return S_OK;
    }
    // A filter added this way admits document requests only, so a worker request never matches it.
    // The context is stored, but raise_request does not compare it.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        const std::string detail = narrow(uri) + " context=" + std::to_string(context);
        if (auto failed = enter("AddWebResourceRequestedFilter", detail)) return *failed;
        filters_.push_back({uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT});
        return S_OK;
    }
    // The kinds are a bit mask; raise_request admits a request when any bit it shares with the
    // request's kind is set.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
        const std::string detail = narrow(uri) + " context=" + std::to_string(context) + " kinds=" + std::to_string(kinds);
        if (auto failed = enter("AddWebResourceRequestedFilterWithRequestSourceKinds", detail)) return *failed;
        filters_.push_back({uri, context, kinds});
        return S_OK;
    }

// add_ records the call, keeps a reference to the handler (replacing any earlier one), and hands
// out a token from a counter shared by every event on this view, starting at 1. remove_ ignores
// the token and drops whatever handler the event holds.
#define WRENHOLM_STANDIN_EVENT(Name, Handler)                                                      \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
        if (auto failed = enter("add_" #Name)) return *failed;                                      \
        Name.handler = ComRef<Handler>::retain(handler);                                             \
        token->value = ++tokens_;                                                                    \
        return S_OK;                                                                                 \
    }                                                                                                \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken) override {                      \
        if (auto failed = enter("remove_" #Name)) return *failed;                                   \
        Name.handler.reset();                                                                        \
        return S_OK;                                                                                 \
    }                                                                                                \
    Event<Handler> Name;
    WRENHOLM_STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
    WRENHOLM_STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    WRENHOLM_STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
    WRENHOLM_STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
    WRENHOLM_STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
    WRENHOLM_STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
    WRENHOLM_STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
    WRENHOLM_STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
#undef WRENHOLM_STANDIN_EVENT

    // What a test raises. Each records what it raised and what the program's handler returned.

    void raise_request(const std::string& name, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind,
                       const std::string& method, const std::string& uri) {
        const std::wstring wide_uri = wide(uri);
        const bool filtered = std::ranges::any_of(filters_, [&](const Filter& filter) {
            return (filter.kinds & kind) != 0 && matches(filter.pattern, wide_uri);
        });
        if (!filtered || !WebResourceRequested.handler) {
            session().note(name, "unfiltered");
            return;
        }
        auto args = make<StandInResourceArgs>(name, method, uri, kind);
        const HRESULT status = WebResourceRequested.handler->Invoke(this, args.get());
        session().note(name, "returned " + status_text(status));
    }
    void raise_message(const std::string& name, const std::string& source, const std::string& body) {
        // note returns void, so returning its result both records the missing handler and leaves
        // the method.
        if (!WebMessageReceived.handler) return session().note(name, "no handler");
        auto args = make<StandInMessageArgs>(name, source, body);
        session().note(name, "returned " + status_text(WebMessageReceived.handler->Invoke(this, args.get())));
    }
    // The current navigation commits and ends.
    void raise_loaded(bool success) {
        const std::string name = subject() + "-load" + std::to_string(navigations_);
        if (ContentLoading.handler) {
            auto loading = make<StandInLoadingArgs>(name, navigations_);
            const HRESULT status = ContentLoading.handler->Invoke(this, loading.get());
            session().note(name, "ContentLoading returned " + status_text(status));
        }
        if (NavigationCompleted.handler) {
            auto completed = make<StandInCompletedArgs>(name, navigations_, success);
            session().note(name, "NavigationCompleted returned " +
                                     status_text(NavigationCompleted.handler->Invoke(this, completed.get())));
        }
    }
    void raise_permission(const std::string& name, COREWEBVIEW2_PERMISSION_KIND kind, const std::string& uri) {
        if (!PermissionRequested.handler) return session().note(name, "no handler");
        auto args = make<StandInPermissionArgs>(name, kind, uri);
        session().note(name, "returned " + status_text(PermissionRequested.handler->Invoke(this, args.get())));
    }
    // The page goes elsewhere by itself (a link, a script).
    void raise_page_navigation(const std::string& uri) { raise_navigation(uri, ++navigations_); }
    // The download's operation object shares the event's name. What the handler does with the path
    // or cancel flag is recorded but not acted on.
    void raise_download(const std::string& name, const std::string& uri) {
        if (!DownloadStarting.handler) return session().note(name, "no handler");
        auto args = make<StandInDownloadArgs>(name, uri);
        session().note(name, "returned " + status_text(DownloadStarting.handler->Invoke(this, args.get())));
    }

private:
    // The view shows the new address from here on, unless the handler cancelled the navigation.
    void raise_navigation(const std::string& uri, UINT64 id) {
        const std::string name = subject() + "-navigation" + std::to_string(id);
        auto args = make<StandInNavigationArgs>(name, uri, id);
        if (NavigationStarting.handler) {
            session().note(name, "NavigationStarting returned " +
                                     status_text(NavigationStarting.handler->Invoke(this, args.get())));
        }
        if (!args->cancelled) source_ = uri;
    }

    // One entry per successful Add*Filter call; entries are never removed, and duplicates are
    // kept.
    struct Filter {
        std::wstring pattern;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
    };
    ComRef<StandInSettings> settings_;
    std::vector<Filter> filters_;
    // What get_Source returns until the first navigation that is not cancelled.
    std::string source_ = "about:blank";
    // Shared by program navigations and test navigations; it is also the ID that raise_loaded
    // reports.
    UINT64 navigations_ = 0;
    INT64 tokens_ = 0;
    int scripts_ = 0;
};

// Holds the core it was created with, and hands out that same core on every get_CoreWebView2 call.
// Bounds are recorded as "left,top,right,bottom", for example "0,0,800,600", and colours as
// "A,R,G,B".
class StandInController final : public Recorded<StubICoreWebView2Controller4> {
public:
    StandInController(const std::string& subject, ComRef<StandInCore> core)
        : Recorded(subject, {WRENHOLM_NAMED(ICoreWebView2Controller), WRENHOLM_NAMED(ICoreWebView2Controller2),
                             WRENHOLM_NAMED(ICoreWebView2Controller3), WRENHOLM_NAMED(ICoreWebView2Controller4)}),
          core_(std::move(core)) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        if (auto failed = enter("get_CoreWebView2")) return *failed;
        hand_out<ICoreWebView2>(core_.get(), view);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        std::ostringstream detail;
        detail << bounds.left << "," << bounds.top << "," << bounds.right << "," << bounds.bottom;
        if (auto failed = enter("put_Bounds", detail.str())) return *failed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        if (auto failed = enter("put_IsVisible", visible ? "true" : "false")) return *failed;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
        std::ostringstream detail;
        detail << int(colour.A) << "," << int(colour.R) << "," << int(colour.G) << "," << int(colour.B);
        if (auto failed = enter("put_DefaultBackgroundColor", detail.str())) return *failed;
        return S_OK;
    }
    // Only records the call; the core stays in the views map, so a test can still raise events on
    // it.
    HRESULT STDMETHODCALLTYPE Close() override {
        if (auto failed = enter("Close")) return *failed;
        return S_OK;
    }

private:
    ComRef<StandInCore> core_;
};

// The web views by number, for the events a test raises.
std::map<int, ComRef<StandInCore>>& views() {
    static auto* made = new std::map<int, ComRef<StandInCore>>();
    return *made;
}

// Only the environment object can create controllers and web resource responses.
class StandInEnvironment final : public Recorded<StubICoreWebView2Environment> {
public:
    StandInEnvironment() : Recorded("environment", {WRENHOLM_NAMED(ICoreWebView2Environment)}) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        // The view name comes from the session's counter, for example "view3"; its number is
        // parsed back after the four-letter "view" prefix when the view is registered. The
        // creation call is recorded under the view, not under "environment".
        const std::string view = "view" + std::to_string(session().next_view());
        // GetWindowTextW copies at most 255 characters into the 256-wide buffer and returns the
        // count. A failure returns 0, which leaves the title empty; the max keeps the resize from
        // going below 0. The title is recorded so a test can tell which window the view belongs
        // to.
        std::wstring title(256, L'\0');
        title.resize(static_cast<std::size_t>(std::max(0, GetWindowTextW(parent, title.data(), 256))));
        if (auto failed = session().call(view, "CreateCoreWebView2Controller", narrow(title.c_str()))) return *failed;
        auto handler = ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(done);
        // The completion waits on the view's subject, so a test can release it with "release
        // view3". Inside the completion, a fault on "completion" reaches the program's handler
        // with a null controller, and that view is never put in the map.
        session().complete_later(view, [view, handler] {
            if (auto failed = session().call(view, "completion")) {
                (void)handler->Invoke(*failed, nullptr);
                return;
            }
            auto core = make<StandInCore>(view);
            // The view is registered before the program's handler runs, so a test can raise events
            // on it as soon as the program holds the controller.
            views()[std::stoi(view.substr(4))] = core;
            auto controller = make<StandInController>(view, core);
            (void)handler->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    // Records the status and reason, for example "404 Not Found"; a faulted call hands out
    // nothing.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** made) override {
        const std::string phrase = narrow(reason);
        if (auto failed = enter("CreateWebResourceResponse", std::to_string(status) + " " + phrase)) return *failed;
        auto response = make<StandInResponse>(status, phrase, narrow(headers), content);
        hand_out<ICoreWebView2WebResourceResponse>(response.get(), made);
        return S_OK;
    }
};

// Any word other than the two worker names, including a misspelt one, means a document request.
COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_kind(const std::string& word) {
    if (word == "shared_worker") return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
    if (word == "service_worker") return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
    return COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
}

// One command of the test, on the loop thread:
//   fault <subject> <method> <status>           later calls fail as "faults.txt" says
//   request <view> <name> <kind> <method> <uri>  WebResourceRequested (kind: document, shared_worker,
//                                                service_worker), when a filter of the view takes it
//   message <view> <name> <source> <body>        WebMessageReceived (the body is the rest of the line)
//   navigate <view> <uri>                        the page navigates (NavigationStarting)
//   loaded <view> <ok|failed>                    ContentLoading, then NavigationCompleted
//   permission <view> <name> <kind> <uri>        PermissionRequested (kind: the enum's number)
//   download <view> <name> <uri>                 DownloadStarting
//   release <subject>                            the completion held back for the subject ("environment",
//                                                "view<N>") comes
// Each ends with the line "test done <n>", n counting the commands.
void run_command(const std::string& line) {
    static int done = 0;
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    // Skips leading whitespace, then takes the rest of the line, so a message body keeps its inner
    // spaces.
    const auto rest = [&] {
        std::string text;
        std::getline(words >> std::ws, text);
        return text;
    };
    // Reads the next word as a view number; if it is missing or not a number, the number stays 0
    // and is looked up as such.
    const auto view = [&]() -> StandInCore* {
        int number = 0;
        words >> number;
        const auto found = views().find(number);
        return found == views().end() ? nullptr : found->second.get();
    };
    if (verb == "fault") {
        std::string subject;
        std::string method;
        std::string status;
        words >> subject >> method >> status;
        // The status is read as hexadecimal, without a prefix: "80004005" becomes E_FAIL.
        session().add_fault(subject, method, static_cast<HRESULT>(std::stoul(status, nullptr, 16)));
    } else if (verb == "release") {
        std::string subject;
        words >> subject;
        session().release(subject);
    } else if (StandInCore* core = view(); core == nullptr) {
        session().note("test", "no such view: " + line);
    } else if (verb == "request") {
        std::string name;
        std::string kind;
        std::string method;
        words >> name >> kind >> method;
        core->raise_request(name, source_kind(kind), method, rest());
    } else if (verb == "message") {
        std::string name;
        std::string source;
        words >> name >> source;
        core->raise_message(name, source, rest());
    } else if (verb == "navigate") {
        core->raise_page_navigation(rest());
    } else if (verb == "loaded") {
        // Any text other than exactly "ok" counts as a failed load.
        core->raise_loaded(rest() == "ok");
    } else if (verb == "permission") {
        std::string name;
        int kind = 0;
        words >> name >> kind;
        core->raise_permission(name, static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind), rest());
    } else if (verb == "download") {
        std::string name;
        words >> name;
        core->raise_download(name, rest());
    }
    // Written after every line, whether it did anything or not, so a test can wait for the nth
    // done note before reading the log.
    session().note("test", "done " + std::to_string(++done));
}

// The initialiser of a function-local static installs the command handler exactly once, on the
// first loader export called; later calls only return the session.
Session& started_session() {
    Session& made = session();
    static const bool commands = (made.set_command_handler(&run_command), true);
    (void)commands;
    return made;
}

}  // namespace
}  // namespace wrenholm::standin

using namespace wrenholm::standin;

// The loader's exports. The browser's version is asked first; the environment arrives later, through
// the thread's messages, as the real loader delivers it.
extern "C" {

// Recorded under "loader" and faultable there; on success, the version string always has the same
// fixed text.
HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
    if (auto failed = started_session().call("loader", "GetAvailableCoreWebView2BrowserVersionString")) return *failed;
    *version = task_text("0.0.0.0 stand-in");
    return S_OK;
}

// The user data folder is the call's recorded detail; the browser folder and the options are
// ignored.
HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    Session& made = started_session();
    if (auto failed = made.call("environment", "CreateCoreWebView2EnvironmentWithOptions", narrow(user_data_folder))) {
        return *failed;
    }
    auto handler = wrenholm::ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(done);
    // Completes under "environment", so "release environment" delivers it. A fault on the
    // environment's "completion" reaches the program's handler with a null environment.
    made.complete_later("environment", [handler] {
        if (auto failed = session().call("environment", "completion")) {
            (void)handler->Invoke(*failed, nullptr);
            return;
        }
        auto environment = make<StandInEnvironment>();
        (void)handler->Invoke(S_OK, environment.get());
    });
    return S_OK;
}

// Forwards with every argument null, so it is recorded under the same method name as the call with
// options.
HRESULT STDAPICALLTYPE CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, done);
}

// Compares the two strings character by character, not by numeric version parts. "10.0" against
// "9.0" gives -1, because '1' sorts before '9'.
HRESULT STDAPICALLTYPE CompareBrowserVersions(PCWSTR first, PCWSTR second, int* result) {
    *result = std::wstring_view(first).compare(second) < 0 ? -1 : (std::wstring_view(first) == second ? 0 : 1);
    return S_OK;
}

}  // extern "C"
