#include "platform/win/webview2_response.h"

#include <shlwapi.h>

#include <limits>
#include <utility>

#include "platform/win/webview2_log.h"
#include "platform/win/webview2_error.h"
#include "platform/win/webview2_source_stream.h"
#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"

namespace wrenholm {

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
    } else if (const std::string& body = response.body.bytes(); !body.empty()) {
        // The memory stream counts in 32 bits; no answer held in memory comes near that.
        if (body.size() > std::numeric_limits<UINT>::max()) return fail("a local answer too large to hold in memory");
        stream = ComRef<IStream>::adopt(
            SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
        if (!stream) return fail(last_win_error().prefixed("SHCreateMemStream failed"));
    }
    const std::wstring reason = wide_from_utf8(response.reason);
    const std::wstring headers = webview2_header_block(response.headers);
    ComRef<ICoreWebView2WebResourceResponse> made;
    const HRESULT status = environment.CreateWebResourceResponse(stream.get(), response.status, reason.c_str(),
                                                                 headers.c_str(), made.put());
    if (FAILED(status)) return fail(webview2_error("CreateWebResourceResponse", status));
    return made;
}

ResourceExchange::ResourceExchange(ComRef<ICoreWebView2WebResourceRequestedEventArgs> args,
                                   ComRef<ICoreWebView2Environment> environment, LogSink log)
    : args_(std::move(args)), environment_(std::move(environment)), log_(std::move(log)) {}

void ResourceExchange::defer() {
    if (answered_ || deferral_) return;
    const HRESULT status = args_->GetDeferral(deferral_.put());
    if (FAILED(status)) log_webview2(log_, webview2_error("GetDeferral", status).message);
}

void ResourceExchange::answer(std::optional<WebResourceResponse> response) {
    if (answered_) return;
    answered_ = true;
    if (response) {
        auto made = make_webview2_response(*environment_.get(), std::move(*response));
        if (!made) {
            log_webview2(log_, made.error().prefixed("a local answer").message);
        } else if (const HRESULT status = args_->put_Response(made->get()); FAILED(status)) {
            log_webview2(log_, webview2_error("put_Response", status).message);
        }
    }
    if (deferral_) (void)deferral_->Complete();
    // The event's objects are WebView2's: let them go as soon as the request is settled.
    deferral_.reset();
    args_.reset();
    environment_.reset();
}

}  // namespace wrenholm
