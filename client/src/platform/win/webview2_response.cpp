/*
 * Turns the client's answers into WebView2 responses and carries one intercepted request to its
 * answer. ResourceExchange holds the event's args and environment until its request is settled,
 * and takes a deferral when the handler returns without answering. WebView2ResourceReply drives
 * the exchange and answers with nothing when it is dropped. Both answer and defer act at most
 * once: once answered_ is set, each returns at once.
 */
#include "platform/win/webview2_response.h"

#include <shlwapi.h>

#include <limits>
#include <optional>
#include <utility>

#include "platform/win/webview2_log.h"
#include "platform/win/webview2_error.h"
#include "platform/win/webview2_source_stream.h"
#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"

namespace wrenholm {

// Names and values are joined as UTF-8 and widened once; an empty list gives an empty block.
std::wstring webview2_header_block(const HeaderList& headers) {
    std::string block;
    for (const auto& [name, value] : headers) {
        block.append(name.view());
        block.append(": ");
        block.append(value.view());
        block.append("\r\n");
    }
    return wide_from_utf8(block);
}

Result<ComRef<ICoreWebView2WebResourceResponse>> make_webview2_response(ICoreWebView2Environment& environment,
                                                                        WebResourceResponse response) {
    ComRef<IStream> stream;
    if (response.body.streams()) {
        stream = make_webview2_source_stream(response.body.source(), response.body.size());
    } else if (const std::string& body = response.body.bytes(); !body.empty() || response.body.kept_when_empty()) {
        // The memory stream counts in 32 bits; no answer held in memory comes near that.
        if (body.size() > std::numeric_limits<UINT>::max()) return fail("a local answer too large to hold in memory");
        stream = ComRef<IStream>::adopt(
            SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
        if (!stream) return fail(last_win_error("SHCreateMemStream").prefixed("the local answer's body"));
    }
    const std::wstring reason = wide_from_utf8(response.reason);
    const std::wstring headers = webview2_header_block(response.headers);
    ComRef<ICoreWebView2WebResourceResponse> made;
    // The stream stays null when the body is neither streamed nor kept when empty, and the
    // response then has no body.
    const HRESULT status = environment.CreateWebResourceResponse(stream.get(), response.status, reason.c_str(),
                                                                 headers.c_str(), made.put());
    if (FAILED(status)) return fail(webview2_error("CreateWebResourceResponse", status));
    return made;
}

HRESULT webview2_status_of(const Error& error) {
    if (!error.os_code || *error.os_code == 0) return E_FAIL;
    // A failed HRESULT has its top bit set; a system error code never has.
    const auto code = static_cast<HRESULT>(*error.os_code);
    // Example: os_code 5 becomes HRESULT_FROM_WIN32(5), 0x80070005, while 0x80070005 itself is
    // negative as an HRESULT and is returned unchanged.
    return code < 0 ? code : HRESULT_FROM_WIN32(static_cast<DWORD>(code));
}

ResourceExchange::ResourceExchange(ComRef<ICoreWebView2WebResourceRequestedEventArgs> args,
                                   ComRef<ICoreWebView2Environment> environment, LogSink log)
    : args_(std::move(args)), environment_(std::move(environment)), log_(std::move(log)) {}

void ResourceExchange::defer() {
    if (answered_ || deferral_) return;
    // A refused or null deferral counts as the answer: status_ keeps its reason for the handler,
    // and a later answer finds answered_ set and does nothing.
    if (const HRESULT status = args_->GetDeferral(deferral_.put()); FAILED(status) || !deferral_) {
        status_ = FAILED(status) ? status : E_POINTER;
        deferral_.reset();
        answered_ = true;
        args_.reset();
        environment_.reset();
    }
}

void ResourceExchange::answer(std::optional<WebResourceResponse> response) {
    if (answered_) return;
    answered_ = true;
    // A deferral is held only if the handler returned first, so holding one marks an answer as
    // late.
    const bool late = static_cast<bool>(deferral_);
    if (response) {
        auto made = make_webview2_response(*environment_.get(), std::move(*response));
        std::optional<Error> failure;
        if (!made) {
            failure = made.error();
        } else if (const HRESULT status = args_->put_Response(made->get()); FAILED(status)) {
            failure = webview2_error("put_Response", status);
        }
        // Each failure takes one of these two paths: it is logged when late, or it is returned to
        // WebView2 through status() when not.
        if (failure && late) log_webview2(log_, failure->prefixed("a late answer").message);
        if (failure && !late) status_ = webview2_status_of(*failure);
    }
    // The deferral is completed even when making the response failed, so WebView2 is not left
    // waiting on it.
    if (deferral_) (void)deferral_->Complete();
    // The event's objects are WebView2's: let them go as soon as the request is settled.
    deferral_.reset();
    args_.reset();
    environment_.reset();
}

}  // namespace wrenholm
