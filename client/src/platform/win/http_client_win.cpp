/*
 * Runs HTTP GET requests on WinHTTP's asynchronous API: the client keeps a shared session for the
 * current system proxy settings, and each response opens its own connection and request handle in
 * it. WinHTTP's worker threads report progress through on_status into an Exchange the response
 * shares, and the calling thread sleeps on its condition variable in wait until the wanted flag,
 * an error, a cancel or a deadline. get returns once the status line and headers are in; read then
 * asks what is available, reads at most that much and copies it out.
 */
#include "platform/win/http_client_win.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/win/wide_text.h"
#include "platform/win/winhttp_error.h"
#include "platform/win/winhttp_handle.h"

namespace wrenholm {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait sleeps before the request's cancel token is looked at again: what a closing
// client waits at most for a stalled request to notice.
constexpr std::chrono::milliseconds kCancelCheckInterval{50};
// WinHTTP hands over at most this much per read, whatever the caller's buffer.
constexpr DWORD kLargestRead = 1u << 20;

// The call an asynchronous result (WINHTTP_ASYNC_RESULT::dwResult) reports on.
std::string_view winhttp_async_call(DWORD_PTR api) {
    // Unknown values fall to a generic name, so an error text always names some call.
    switch (api) {
    case API_RECEIVE_RESPONSE:
        return "WinHttpReceiveResponse";
    case API_QUERY_DATA_AVAILABLE:
        return "WinHttpQueryDataAvailable";
    case API_READ_DATA:
        return "WinHttpReadData";
    case API_WRITE_DATA:
        return "WinHttpWriteData";
    case API_SEND_REQUEST:
        return "WinHttpSendRequest";
    case API_GET_PROXY_FOR_URL:
        return "WinHttpGetProxyForUrl";
    default:
        return "a WinHTTP request";
    }
}

Error timeout_error(std::string_view what, std::chrono::milliseconds limit) {
    return Error("Timeout was reached: " + std::string(what) + " within " + std::to_string(limit.count()) + " ms");
}

// A WinHTTP call that failed on one of WinHTTP's threads, read into an error by the waiting one.
struct WinHttpFailure {
    // Filled under the exchange's mutex on a WinHTTP thread and copied out by the waiter before it
    // turns into an Error.
    std::string_view call;
    DWORD code = 0;
};

// What WinHTTP's worker threads report about one request. The callback holds a reference of its own
// until the request handle is closed, so a buffer WinHTTP still writes into outlives an abandoned
// response.
struct Exchange {
    // Guards every field below; the callback writes them and wait reads them, always under this
    // lock.
    std::mutex mutex;
    std::condition_variable changed;
    // Set once headers arrive; wait_for_head waits on it.
    bool head = false;
    // Cleared by read before each WinHttpQueryDataAvailable, so a result from an earlier call
    // never satisfies the new wait.
    bool available_known = false;
    DWORD available = 0;
    bool read_done = false;
    DWORD read_bytes = 0;
    // The first of several failures is overwritten by later ones; any set value makes the next
    // wait abandon the request.
    std::optional<WinHttpFailure> error;
    // WinHTTP reads into this rather than the caller's span, because the callback's reference
    // keeps it alive after an abandoned response is gone.
    std::vector<char> buffer;
};

// The context is the heap-allocated shared_ptr made in start; zero means no context was set yet,
// so early notifications are ignored.
void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (context == 0) return;
    auto* holder = reinterpret_cast<std::shared_ptr<Exchange>*>(context);
    // The last notification for the handle: the callback's own reference is released here and
    // never touched again.
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        delete holder;
        return;
    }
    Exchange& exchange = **holder;
    std::optional<WinHttpFailure> receive_error;
    // Chains the receive as soon as the send completes; it runs before the lock is taken so the
    // mutex is not held across a WinHTTP call.
    if (status == WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE && !WinHttpReceiveResponse(handle, nullptr)) {
        receive_error = WinHttpFailure{"WinHttpReceiveResponse", GetLastError()};
    }
    {
        const std::lock_guard lock(exchange.mutex);
        switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            if (receive_error) exchange.error = receive_error;
            break;
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            exchange.head = true;
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            // Zero bytes available marks the end of the body, which read relies on.
            exchange.available = *static_cast<const DWORD*>(info);
            exchange.available_known = true;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            exchange.read_bytes = length;
            exchange.read_done = true;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
            exchange.error = WinHttpFailure{winhttp_async_call(result->dwResult), result->dwError};
            break;
        }
        default:
            // Notifications not listed change nothing, so no waiter is woken.
            return;
        }
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    exchange.changed.notify_all();
}

}  // namespace

// Pairs a session handle with the proxy it was opened for; the client replaces the whole pair when
// the proxy settings change.
struct WinHttpSession {
    WinHttpSession(WinHttpSystemProxy::Mode mode, std::optional<NamedProxy> named) : proxy(mode, std::move(named)) {
        handle = proxy.open_session();
    }
    WinHttpSystemProxy proxy;
    WinHttpHandle handle;  // closed before the proxy's own session goes
};

namespace {

class WinHttpResponse final : public HttpResponse {
public:
    // The whole-request deadline starts at construction, so connecting, headers and every later
    // read all count against it.
    WinHttpResponse(std::shared_ptr<WinHttpSession> session, const HttpRequest& request)
        : session_(std::move(session)), timeout_(request.timeout), whole_timeout_(request.whole_timeout),
          cancel_(request.cancel) {
        if (whole_timeout_) whole_deadline_ = Clock::now() + *whole_timeout_;
    }
    // The request handle closes before its connection, the order WinHTTP handles nest in.
    ~WinHttpResponse() override {
        request_.reset();
        connect_.reset();
    }
    WinHttpResponse(const WinHttpResponse&) = delete;
    WinHttpResponse& operator=(const WinHttpResponse&) = delete;

    Result<void> start(const std::string& url);
    Result<void> wait_for_head();

    [[nodiscard]] int status() const override { return status_; }
    [[nodiscard]] std::optional<std::uint64_t> content_length() const override { return content_length_; }
    Result<std::size_t> read(std::span<char> buffer) override;

private:
    template <class Ready>
    Result<void> wait(std::string_view waiting_for, Ready ready);
    // Stops WinHTTP's work on the request; every later read fails as this one did.
    std::unexpected<Error> abandon(Error error) {
        request_.reset();
        broken_ = error;
        return std::unexpected<Error>(std::move(error));
    }
    std::optional<std::wstring> header(DWORD which) const;

    std::shared_ptr<WinHttpSession> session_;
    std::chrono::milliseconds timeout_;
    std::optional<std::chrono::milliseconds> whole_timeout_;
    std::optional<Clock::time_point> whole_deadline_;
    CancelToken cancel_;
    std::shared_ptr<Exchange> exchange_ = std::make_shared<Exchange>();
    WinHttpHandle connect_;
    WinHttpHandle request_;
    std::optional<Error> broken_;
    bool ended_ = false;
    int status_ = 0;
    std::optional<std::uint64_t> content_length_;
};

// Cracks the URL, opens a connection and a GET request, sets options, installs the callback and
// sends; nothing is waited for here.
Result<void> WinHttpResponse::start(const std::string& url) {
    const std::wstring wide_url = wide_from_utf8(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 asks WinHttpCrackUrl to point into wide_url instead of copying, so wide_url
    // must outlive host and target building.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
        return fail(winhttp_error("WinHttpCrackUrl", GetLastError()));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
        return fail("Unsupported protocol: " + url);
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    connect_.reset(WinHttpConnect(session_->handle.get(), host.c_str(), parts.nPort, 0));
    if (!connect_) return fail(winhttp_error("WinHttpConnect", GetLastError()));
    // The URL arrives already in its serialised form; WinHTTP sends it as it is.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= WINHTTP_FLAG_SECURE;
    request_.reset(WinHttpOpenRequest(connect_.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request_) return fail(winhttp_error("WinHttpOpenRequest", GetLastError()));
    session_->proxy.apply(request_.get(), wide_url);

    // Redirects come back to the caller; no cookie is kept from one request for the next.
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
        return fail(winhttp_error("WinHttpSetOption", GetLastError()));
    }
    // Our own waits bound every step, so WinHTTP's never cut one short.
    if (!WinHttpSetTimeouts(request_.get(), 0, 0, 0, 0)) return fail(winhttp_error("WinHttpSetTimeouts", GetLastError()));
    // The callback is installed before the context is set, and both before the send, so no
    // completion can arrive without them.
    if (WinHttpSetStatusCallback(request_.get(), &on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        return fail(winhttp_error("WinHttpSetStatusCallback", GetLastError()));
    }
    // The callback's own reference to the exchange; on_status deletes it at HANDLE_CLOSING, and it
    // is deleted here only when WinHTTP never took it.
    auto* holder = new std::shared_ptr<Exchange>(exchange_);
    auto context = reinterpret_cast<DWORD_PTR>(holder);
    if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
        const DWORD code = GetLastError();
        delete holder;
        return fail(winhttp_error("WinHttpSetOption", code));
    }
    if (!WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            context)) {
        return fail(winhttp_error("WinHttpSendRequest", GetLastError()));
    }
    return {};
}

// Queries into a 64-character buffer; on success size holds the bytes written without the
// terminator, so a status of "200" gives 6 bytes and 3 characters.
std::optional<std::wstring> WinHttpResponse::header(DWORD which) const {
    std::wstring value(64, L'\0');
    auto size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request_.get(), which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
}

Result<void> WinHttpResponse::wait_for_head() {
    // Any error, cancel or timeout has already abandoned the request by the time WRENHOLM_TRY
    // returns it.
    WRENHOLM_TRY(wait("no response", [this] { return exchange_->head; }));
    const auto status = header(WINHTTP_QUERY_STATUS_CODE);
    if (!status) return abandon(winhttp_error("WinHttpQueryHeaders", GetLastError()));
    // std::stoi throws on a status it cannot parse; get turns that into a failed result.
    status_ = std::stoi(*status);
    // An empty or unparsable Content-Length leaves the length unknown rather than failing the
    // request.
    if (const auto length = header(WINHTTP_QUERY_CONTENT_LENGTH); length && !length->empty()) {
        try {
            content_length_ = std::stoull(*length);
        } catch (const std::exception&) {
            content_length_.reset();
        }
    }
    return {};
}

template <class Ready>
Result<void> WinHttpResponse::wait(std::string_view waiting_for, Ready ready) {
    // The per-step deadline applies unless the whole-request deadline falls sooner: with a 30 s
    // step, a 60 s whole and 50 s already spent, the limit is 10 s away and the error reads
    // "request not done within 60000 ms".
    Clock::time_point deadline = Clock::now() + timeout_;
    Error late = timeout_error(waiting_for, timeout_);
    if (whole_deadline_ && *whole_deadline_ < deadline) {
        deadline = *whole_deadline_;
        late = timeout_error("request not done", *whole_timeout_);
    }
    std::unique_lock lock(exchange_->mutex);
    for (;;) {
        // Readiness is checked before any recorded error, so a result that arrived is used even if
        // a later notification reported a failure.
        if (ready()) return {};
        if (exchange_->error) {
            const WinHttpFailure failure = *exchange_->error;
            // The mutex is released before abandon closes the request handle, so this thread does
            // not hold the lock the callback takes.
            lock.unlock();
            return abandon(winhttp_error(failure.call, failure.code));
        }
        if (cancel_.cancelled()) {
            lock.unlock();
            return abandon(Error(std::string(kHttpCancelledText)));
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            lock.unlock();
            return abandon(late);
        }
        // Sleeps at most 50 ms at a time so a cancel is noticed even when WinHTTP is silent; with
        // 2 s left it wakes after 50 ms and checks again.
        exchange_->changed.wait_for(lock, std::min<Clock::duration>(deadline - now, kCancelCheckInterval));
    }
}

Result<std::size_t> WinHttpResponse::read(std::span<char> buffer) {
    // An empty buffer returns zero without marking the end, so a later read still gets data.
    if (buffer.empty()) return std::size_t{0};
    if (broken_) return fail(*broken_);
    // After the end, further reads return zero without touching WinHTTP.
    if (ended_) return std::size_t{0};
    // Asking what has arrived first makes the read return as soon as anything is there: a read
    // alone may wait to fill the whole buffer.
    {
        const std::lock_guard lock(exchange_->mutex);
        exchange_->available_known = false;
    }
    if (!WinHttpQueryDataAvailable(request_.get(), nullptr)) {
        return abandon(winhttp_error("WinHttpQueryDataAvailable", GetLastError()));
    }
    WRENHOLM_TRY(wait("no data", [this] { return exchange_->available_known; }));
    DWORD wanted = 0;
    {
        const std::lock_guard lock(exchange_->mutex);
        if (exchange_->available == 0) {
            ended_ = true;
            return std::size_t{0};
        }
        // The smallest of what has arrived, 1 MiB and the caller's buffer: 3 MiB available into a
        // 64 KiB buffer reads 65536; 100 bytes available into 4 KiB reads 100.
        wanted = std::min<DWORD>({exchange_->available, kLargestRead,
                                  static_cast<DWORD>(std::min<std::size_t>(buffer.size(), kLargestRead))});
        exchange_->buffer.resize(wanted);
        exchange_->read_done = false;
    }
    if (!WinHttpReadData(request_.get(), exchange_->buffer.data(), wanted, nullptr)) {
        return abandon(winhttp_error("WinHttpReadData", GetLastError()));
    }
    WRENHOLM_TRY(wait("no data", [this] { return exchange_->read_done; }));
    const std::lock_guard lock(exchange_->mutex);
    const std::size_t got = exchange_->read_bytes;
    // A completed read of zero bytes also means the body is over.
    if (got == 0) ended_ = true;
    // Copied under the lock, so the callback cannot change the buffer while it is read.
    std::memcpy(buffer.data(), exchange_->buffer.data(), got);
    return got;
}

}  // namespace

HttpClientWin::HttpClientWin(WinHttpSystemProxy::Mode proxy) : proxy_mode_(proxy) {}

HttpClientWin::~HttpClientWin() = default;

// The system settings are read outside the lock; a new session replaces the shared one when there
// is none, its handle failed to open, or the named proxy differs, while responses still holding
// the old one keep it alive.
std::shared_ptr<WinHttpSession> HttpClientWin::current_session() {
    auto named = session_named_proxy(read_system_proxy_settings());
    const std::lock_guard lock(session_mutex_);
    if (session_ == nullptr || !session_->handle || session_->proxy.named() != named) {
        session_ = std::make_shared<WinHttpSession>(proxy_mode_, std::move(named));
    }
    return session_;
}

// Exceptions from parsing or allocation become failed results; a request cancelled before it
// starts touches no session.
Result<std::unique_ptr<HttpResponse>> HttpClientWin::get(const HttpRequest& request) {
    try {
        if (request.cancel.cancelled()) return fail(std::string(kHttpCancelledText));
        auto session = current_session();
        if (!session->handle) return fail("WinHTTP could not be initialised");
        auto response = std::make_unique<WinHttpResponse>(std::move(session), request);
        WRENHOLM_TRY(response->start(request.url));
        // On success the response already holds its status and length, and read fetches the body.
        WRENHOLM_TRY(response->wait_for_head());
        return std::unique_ptr<HttpResponse>(std::move(response));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace wrenholm
