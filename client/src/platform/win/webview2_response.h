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

// A WebView2 response made by the environment: a body held in memory (none when empty) in a memory
// stream, a streamed body in a stream WebView2 reads from its source as it sends the body on.
[[nodiscard]] Result<ComRef<ICoreWebView2WebResourceResponse>> make_webview2_response(
    ICoreWebView2Environment& environment, WebResourceResponse response);

// One filtered request on its way to an answer. An answer given while WebView2's event is still being
// handled is set at once; one that comes later completes the deferral the view took when the handler
// kept the reply. No answer leaves the request to the network.
class ResourceExchange {
public:
    ResourceExchange(ComRef<ICoreWebView2WebResourceRequestedEventArgs> args,
                     ComRef<ICoreWebView2Environment> environment, LogSink log);
    ResourceExchange(const ResourceExchange&) = delete;
    ResourceExchange& operator=(const ResourceExchange&) = delete;

    void answer(std::optional<WebResourceResponse> response);
    [[nodiscard]] bool answered() const { return answered_; }
    // The handler returned without answering: WebView2 must wait for the answer.
    void defer();

private:
    ComRef<ICoreWebView2WebResourceRequestedEventArgs> args_;
    ComRef<ICoreWebView2Environment> environment_;
    ComRef<ICoreWebView2Deferral> deferral_;
    LogSink log_;
    bool answered_ = false;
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
