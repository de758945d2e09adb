/*
 * Runs HTTP(S) GET requests through libcurl on the calling thread, each with its own multi and
 * easy handle. HttpClientCurl::get checks the cancel token, builds a CurlTransfer, starts it and
 * waits for the response head before handing it back; later reads pump curl again. Body data
 * passes through one pending buffer: on_body fills it and pauses curl while it still holds bytes,
 * and read_piece drains it and resumes curl. Every wait is bounded by the per-wait timeout and the
 * optional whole-request deadline, and looks at the cancel token between polls of at most 50 ms.
 */
#include "platform/net/http_client_curl.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <exception>
#include <utility>

#include "base/unique_resource.h"

namespace wrenholm {
namespace {

using Clock = std::chrono::steady_clock;

// curl's own wording: the code's summary, then the detail its error buffer holds, if any.
std::string curl_error_text(CURLcode code, const char* detail) {
    std::string text = curl_easy_strerror(code);
    std::string extra = detail != nullptr ? detail : "";
    // Trailing line breaks are trimmed so the joined text stays on one line; the detail is added
    // only when it is non-empty and differs from the summary.
    while (!extra.empty() && (extra.back() == '\n' || extra.back() == '\r')) {
        extra.pop_back();
    }
    if (!extra.empty() && extra != text) {
        text += ": " + extra;
    }
    return text;
}

// Yields the time-out summary, then for example ": no data within 5000 ms".
std::string timeout_text(std::string_view what, std::chrono::milliseconds timeout) {
    return std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": " + std::string(what) + " within " +
           std::to_string(timeout.count()) + " ms";
}

// How long one poll may sleep before the request's cancel token is looked at again: what a closing
// client waits at most for a stalled transfer to notice.
constexpr std::chrono::milliseconds kCancelCheckInterval{50};

// curl counts 0 ms as "use the default", so the shortest wait we hand it is 1 ms.
long whole_milliseconds(std::chrono::milliseconds value) {
    // Also caps huge values at LONG_MAX, since curl takes a long; 0 ms becomes 1 ms.
    return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(value.count(), 1, LONG_MAX));
}

// One request: its own multi and easy handle, driven on the caller's thread. The multi handle lets
// us wait for data with our own deadline and hand back each piece as soon as it arrives.
class CurlTransfer final : public HttpResponse {
public:
    CurlTransfer(std::chrono::milliseconds timeout, std::optional<std::chrono::milliseconds> whole_timeout,
                 CancelToken cancel)
        : timeout_(timeout), whole_timeout_(whole_timeout), cancel_(std::move(cancel)) {
        // The whole deadline is fixed at construction, so starting and waiting for the head count
        // against it.
        if (whole_timeout_) whole_deadline_ = Clock::now() + *whole_timeout_;
    }
    // The easy handle leaves the multi handle before either is cleaned up, and the connect-to list
    // it points at is freed only after it.
    ~CurlTransfer() override {
        if (multi_ && easy_) {
            curl_multi_remove_handle(multi_.get(), easy_.get());
        }
        easy_.reset();
        multi_.reset();
        connect_to_.reset();
    }
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    Result<void> start(const HttpRequest& request, const HttpClientCurlOptions& options);
    Result<void> wait_for_head();

    [[nodiscard]] int status() const override { return status_; }
    [[nodiscard]] std::optional<std::uint64_t> content_length() const override { return content_length_; }
    // Exceptions thrown while reading become failed results instead of leaving the call.
    Result<std::size_t> read(std::span<char> buffer) override {
        try {
            return read_piece(buffer);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }

private:
    Result<std::size_t> read_piece(std::span<char> buffer);
    [[nodiscard]] bool has_pending() const { return pending_offset_ < pending_.size(); }
    [[nodiscard]] std::string failure_text() const { return curl_error_text(outcome_, error_buffer_.data()); }
    std::size_t take_pending(std::span<char> buffer);
    void collect_messages();
    // Runs curl until `ready()` holds or the transfer has ended; fails when `deadline` passes first.
    template <class Ready>
    Result<void> pump_until(Clock::time_point deadline, std::string_view waiting_for, Ready ready);
    // One wait, bounded by the wait limit and by what is left of the whole request's.
    template <class Ready>
    Result<void> wait_for(std::string_view waiting_for, Ready ready);

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept;
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept;

    std::chrono::milliseconds timeout_;
    std::optional<std::chrono::milliseconds> whole_timeout_;
    std::optional<Clock::time_point> whole_deadline_;
    CancelToken cancel_;
    // Members are destroyed in reverse order, so the global reference outlives the three handles
    // declared after it.
    CurlGlobal curl_ = hold_curl_global();  // given back after the handles below
    std::unique_ptr<CURLM, FreeWith<curl_multi_cleanup>> multi_;
    std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>> easy_;
    std::unique_ptr<curl_slist, FreeWith<curl_slist_free_all>> connect_to_;
    // curl writes its error detail here; it must live as long as the easy handle set to use it.
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};

    // The piece curl handed over that the caller has not taken yet. While it is not empty, curl is
    // paused and keeps its next piece to itself.
    std::string pending_;
    std::size_t pending_offset_ = 0;
    bool paused_ = false;

    bool head_done_ = false;
    bool finished_ = false;
    CURLcode outcome_ = CURLE_OK;
    int status_ = 0;
    std::optional<std::uint64_t> content_length_;
};

Result<void> CurlTransfer::start(const HttpRequest& request, const HttpClientCurlOptions& options) {
    if (!curl_) {
        return fail("libcurl could not be initialised");
    }
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) {
        return fail("libcurl could not create a transfer");
    }
    // curl_slist_append returns the head of the list, the same pointer after the first append;
    // releasing before reset keeps the unique_ptr from freeing the list it takes back. On failure
    // the list built so far stays owned.
    for (const auto& mapping : options.connect_to) {
        curl_slist* grown = curl_slist_append(connect_to_.get(), mapping.c_str());
        if (grown == nullptr) {
            return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        }
        static_cast<void>(connect_to_.release());
        connect_to_.reset(grown);
    }

    CURL* easy = easy_.get();
    CURLcode code = CURLE_OK;
    // Once a setopt fails, later options are skipped, so `code` keeps the first failure.
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(easy, option, value);
        }
    };
    set(CURLOPT_ERRORBUFFER, error_buffer_.data());
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // Worker threads: no SIGALRM for name resolution time-outs.
    set(CURLOPT_NOSIGNAL, 1L);
    // An empty proxy text makes curl ignore http_proxy, https_proxy and all_proxy.
    set(CURLOPT_PROXY, options.proxy.c_str());
    // With a proxy, the CONNECT reply's head would otherwise reach on_header, and its blank line
    // after a 200 would mark the head done before the real response.
    if (!options.proxy.empty()) {
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }
    set(CURLOPT_CONNECTTIMEOUT_MS, whole_milliseconds(timeout_));
    if (!options.ca_file.empty()) {
        set(CURLOPT_CAINFO, options.ca_file.c_str());
    }
    if (connect_to_) {
        set(CURLOPT_CONNECT_TO, connect_to_.get());
    }
    set(CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    // One failure text covers any option that could not be set.
    if (code != CURLE_OK) {
        return fail(curl_error_text(code, error_buffer_.data()));
    }
    // Adding the handle only queues the transfer; curl_multi_perform in pump_until drives it.
    if (const CURLMcode added = curl_multi_add_handle(multi_.get(), easy); added != CURLM_OK) {
        return fail(curl_multi_strerror(added));
    }
    return {};
}

// The wait ends when the head is done or the transfer finishes; a finish without a head is an
// error only if curl reports one.
Result<void> CurlTransfer::wait_for_head() {
    WRENHOLM_TRY(wait_for("no response", [this] { return head_done_; }));
    if (!head_done_ && outcome_ != CURLE_OK) {
        return fail(failure_text());
    }
    long code = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    curl_off_t length = -1;
    // curl reports -1 for an unknown length, which leaves content_length_ empty.
    if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        content_length_ = static_cast<std::uint64_t>(length);
    }
    return {};
}

// An empty buffer takes zero bytes from take_pending; bytes still pending are handed out before
// any end or error is reported.
Result<std::size_t> CurlTransfer::read_piece(std::span<char> buffer) {
    if (buffer.empty() || has_pending()) {
        return take_pending(buffer);
    }
    if (finished_) {
        if (outcome_ != CURLE_OK) {
            return fail(failure_text());
        }
        return 0;
    }
    // The flag is cleared first because the withheld piece may arrive in on_body during the
    // unpause.
    if (paused_) {
        paused_ = false;
        // Unpausing may hand over the withheld piece at once, from inside this call.
        if (const CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT); resumed != CURLE_OK) {
            return fail(curl_error_text(resumed, error_buffer_.data()));
        }
    }
    // Ends when a new piece is pending or the transfer finishes; a clean finish with nothing
    // pending reads as 0, the end of the body.
    WRENHOLM_TRY(wait_for("no data", [this] { return has_pending(); }));
    if (has_pending()) {
        return take_pending(buffer);
    }
    if (outcome_ != CURLE_OK) {
        return fail(failure_text());
    }
    return 0;
}

std::size_t CurlTransfer::take_pending(std::span<char> buffer) {
    // For example, 10 pending bytes at offset 4 and a 3-byte buffer copy 3 bytes and move the
    // offset to 7.
    const std::size_t n = std::min(buffer.size(), pending_.size() - pending_offset_);
    std::memcpy(buffer.data(), pending_.data() + pending_offset_, n);
    pending_offset_ += n;
    return n;
}

void CurlTransfer::collect_messages() {
    int left = 0;
    // Drains every queued message; only a done message changes state, recording curl's result for
    // the transfer.
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg == CURLMSG_DONE) {
            finished_ = true;
            outcome_ = message->data.result;
        }
    }
}

template <class Ready>
Result<void> CurlTransfer::wait_for(std::string_view waiting_for, Ready ready) {
    // With a 5000 ms wait limit and the whole deadline 2000 ms away, curl is pumped only until the
    // whole deadline.
    const Clock::time_point deadline = Clock::now() + timeout_;
    if (!whole_deadline_ || deadline <= *whole_deadline_) return pump_until(deadline, waiting_for, ready);
    auto waited = pump_until(*whole_deadline_, waiting_for, ready);
    // A failure caused by passing the whole deadline is reported with the whole time-out instead
    // of the wait's; a cancel keeps its own text.
    if (!waited && !cancel_.cancelled() && Clock::now() >= *whole_deadline_) {
        return fail(timeout_text("request not done", *whole_timeout_));
    }
    return waited;
}

template <class Ready>
Result<void> CurlTransfer::pump_until(Clock::time_point deadline, std::string_view waiting_for, Ready ready) {
    for (;;) {
        int running = 0;
        if (const CURLMcode performed = curl_multi_perform(multi_.get(), &running); performed != CURLM_OK) {
            return fail(curl_multi_strerror(performed));
        }
        collect_messages();
        // Readiness or a finish is checked before cancel and deadline, so a result that has
        // already arrived wins over a deadline just passed.
        if (ready() || finished_) {
            return {};
        }
        if (cancel_.cancelled()) {
            return fail(std::string(kHttpCancelledText));
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return fail(timeout_text(waiting_for, timeout_));
        }
        // Rounding up keeps a sub-millisecond remainder from becoming a 0 ms busy poll; 120 ms
        // left sleeps 50 ms, 0.3 ms left sleeps 1 ms.
        const auto left = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), kCancelCheckInterval);
        const int wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
        if (const CURLMcode polled = curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr); polled != CURLM_OK) {
            return fail(curl_multi_strerror(polled));
        }
    }
}

std::size_t CurlTransfer::on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto* transfer = static_cast<CurlTransfer*>(self);
    const std::size_t n = size * count;
    // The blank line ends a head; an informational (1xx) head is followed by the real one.
    const bool blank = n == 0 || (n <= 2 && (data[0] == '\r' || data[0] == '\n'));
    if (blank) {
        long code = 0;
        curl_easy_getinfo(transfer->easy_.get(), CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            transfer->head_done_ = true;
        }
    }
    return n;
}

std::size_t CurlTransfer::on_body(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto* transfer = static_cast<CurlTransfer*>(self);
    // curl keeps the refused piece and delivers it again once read_piece unpauses the transfer.
    if (transfer->has_pending()) {
        transfer->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    const std::size_t n = size * count;
    try {
        // The new piece replaces the old one, whose bytes have all been taken, and reading
        // restarts at its beginning.
        transfer->pending_.assign(data, n);
    } catch (const std::exception&) {
        return 0;  // curl ends the transfer with a write error
    }
    transfer->pending_offset_ = 0;
    // Body data means the head is over, even if no blank header line was seen.
    transfer->head_done_ = true;
    return n;
}

}  // namespace

void CurlGlobalTraits::close(bool) { curl_global_cleanup(); }

// The CurlGlobal holds whether initialisation succeeded; start fails when it did not.
CurlGlobal hold_curl_global() { return CurlGlobal(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK); }

// The client holds its own global reference for its lifetime, besides those its transfers hold.
HttpClientCurl::HttpClientCurl(HttpClientCurlOptions options)
    : options_(std::move(options)), curl_(hold_curl_global()) {}

HttpClientCurl::~HttpClientCurl() = default;

Result<std::unique_ptr<HttpResponse>> HttpClientCurl::get(const HttpRequest& request) {
    try {
        // A request already cancelled fails before any curl handle is made.
        if (request.cancel.cancelled()) {
            return fail(std::string(kHttpCancelledText));
        }
        auto transfer = std::make_unique<CurlTransfer>(request.timeout, request.whole_timeout, request.cancel);
        WRENHOLM_TRY(transfer->start(request, options_));
        WRENHOLM_TRY(transfer->wait_for_head());
        // The response owns the transfer; each later read pumps curl on the reading thread.
        return std::unique_ptr<HttpResponse>(std::move(transfer));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace wrenholm
