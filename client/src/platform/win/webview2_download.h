#pragma once

#include <windows.h>

#include <WebView2.h>

#include <memory>
#include <string>

#include "framework/log_sink.h"
#include "framework/webview.h"
#include "platform/win/com_ref.h"

namespace wrenholm {

// Follows one WebView2 download for the view that let it start: progress as the bytes come, and the
// end once, when the operation leaves the in-progress state. A handler may close the window whose
// view owns this follow: the callbacks hold what they need themselves.
class DownloadFollow final {
public:
    DownloadFollow(ComRef<ICoreWebView2DownloadOperation> operation, std::string url,
                   std::shared_ptr<const DownloadHandlers> handlers, LogSink log);
    ~DownloadFollow();
    DownloadFollow(const DownloadFollow&) = delete;
    DownloadFollow& operator=(const DownloadFollow&) = delete;

    [[nodiscard]] bool ended() const { return *ended_; }

private:
    void stop_listening();

    ComRef<ICoreWebView2DownloadOperation> operation_;
    EventRegistrationToken received_token_{};
    EventRegistrationToken state_token_{};
    std::shared_ptr<bool> ended_ = std::make_shared<bool>(false);
};

// Where WebView2 means to save a download, as the view's handlers are asked: its file name.
[[nodiscard]] std::string download_suggested_name(ICoreWebView2DownloadStartingEventArgs& args);

}  // namespace wrenholm
