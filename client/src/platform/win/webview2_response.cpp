#include "platform/win/webview2_response.h"

#include <shlwapi.h>

#include <limits>
#include <utility>

#include "platform/win/webview2_log.h"
#include "platform/win/webview2_error.h"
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
    // The memory stream counts in 32 bits; no answer of the client comes near that.
    WRENHOLM_TRY_TAKE(bytes, response.body.read_all(std::numeric_limits<UINT>::max()));
    const std::string& body = *bytes;
    ComRef<IStream> stream;
    if (!body.empty()) {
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
