#pragma once

#include <windows.h>

#include <WebView2.h>

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "framework/log_sink.h"
#include "framework/webview.h"
#include "platform/win/com_ref.h"

namespace wrenholm {

// The header lines of an answer as WebView2 takes them: each line "name: value" ending with CRLF.
[[nodiscard]] std::wstring webview2_header_block(const HeaderList& headers);

// A WebView2 response made by the environment: a body held in memory in a memory stream (none when it
// is empty, unless the body is kept when empty), a streamed body in a stream WebView2 reads from its
// source as it sends the body on.
[[nodiscard]] Result<ComRef<ICoreWebView2WebResourceResponse>> make_webview2_response(
    ICoreWebView2Environment& environment, WebResourceResponse response);

// The status a WebView2 handler returns for an error of these calls: the HRESULT it carries, a system
// error code as an HRESULT, E_FAIL for an error of neither.
[[nodiscard]] HRESULT webview2_status_of(const Error& error);

// One filtered request on its way to an answer. An answer given while WebView2's event is still being
// handled is set at once, and its failure is what the handler returns to WebView2; one that comes later
// is set before the deferral the view took when the handler kept the reply is completed, and its
// failure, which nobody can be told of, is logged. No answer leaves the request to the network.
class ResourceExchange {
public:
    ResourceExchange(ComRef<ICoreWebView2WebResourceRequestedEventArgs> args,
                     ComRef<ICoreWebView2Environment> environment, LogSink log);
    ResourceExchange(const ResourceExchange&) = delete;
    ResourceExchange& operator=(const ResourceExchange&) = delete;

    void answer(std::optional<WebResourceResponse> response);
    [[nodiscard]] bool answered() const { return answered_; }
    // The handler returned without answering: WebView2 must wait for the answer. A deferral WebView2
    // refuses leaves the request to it, and the answer that comes later goes nowhere.
    void defer();
    // What the handler returns to WebView2: the failure of the answer given while it ran, or of the deferral.
    [[nodiscard]] HRESULT status() const { return status_; }

private:
    ComRef<ICoreWebView2WebResourceRequestedEventArgs> args_;
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Deferral> deferral_;
    LogSink log_;
    bool answered_ = false;
    HRESULT status_ = S_OK;
};

// The reply the resource handler gets. Loop thread only; dropping it unanswered sends the request to
// the network.
class WebView2ResourceReply final : public ResourceReply {
public:
    explicit WebView2ResourceReply(std::shared_ptr<ResourceExchange> exchange) : exchange_(std::move(exchange)) {}
    ~WebView2ResourceReply() override { exchange_->answer(std::nullopt); }
    WebView2ResourceReply(const WebView2ResourceReply&) = delete;
    WebView2ResourceReply& operator=(const WebView2ResourceReply&) = delete;

    void respond(WebResourceResponse response) override { exchange_->answer(std::move(response)); }
    void pass_to_network() override { exchange_->answer(std::nullopt); }

private:
    std::shared_ptr<ResourceExchange> exchange_;
};

}  // namespace wrenholm
