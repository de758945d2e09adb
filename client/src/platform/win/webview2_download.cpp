/*
 * Follows one WebView2 download. The constructor subscribes to byte-count and state changes and
 * forwards them to the shared handlers as progress and one finished report. stop_listening, also
 * run by the destructor, removes both subscriptions and drops the operation.
 */
#include "platform/win/webview2_download.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "base/path_text.h"
#include "platform/win/com_handler.h"
#include "platform/win/webview2_log.h"
#include "platform/win/webview2_text.h"

namespace wrenholm {
namespace {

std::string result_path(ICoreWebView2DownloadOperation& operation) {
    return take_webview2_text([&](LPWSTR* text) { return operation.get_ResultFilePath(text); }).value_or("");
}

}  // namespace

DownloadFollow::DownloadFollow(ComRef<ICoreWebView2DownloadOperation> operation, std::string url,
                               std::shared_ptr<const DownloadHandlers> handlers, LogSink log)
    : operation_(std::move(operation)) {
    auto on_received = make_com_handler<ICoreWebView2BytesReceivedChangedEventHandler>(
        IID_ICoreWebView2BytesReceivedChangedEventHandler,
        [url, handlers](ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
            // Progress is skipped when no progress handler is set or the byte count cannot be
            // read, and S_OK is returned either way.
            if (sender == nullptr || !handlers->progress) return S_OK;
            INT64 received = 0;
            INT64 total = 0;
            if (FAILED(sender->get_BytesReceived(&received))) return S_OK;
            DownloadProgress progress{url, static_cast<std::uint64_t>(received), std::nullopt};
            // An unknown total is reported as 0.
            if (SUCCEEDED(sender->get_TotalBytesToReceive(&total)) && total > 0) {
                progress.total = static_cast<std::uint64_t>(total);
            }
            handlers->progress(progress);
            return S_OK;
        });
    auto on_state = make_com_handler<ICoreWebView2StateChangedEventHandler>(
        IID_ICoreWebView2StateChangedEventHandler,
        [url, handlers, log, ended = ended_](ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
            COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            if (sender == nullptr || *ended || FAILED(sender->get_State(&state))) return S_OK;
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
            *ended = true;
            if (handlers->finished) {
                // Success means COMPLETED only; any other end state reports false. The path is
                // empty when it cannot be read.
                handlers->finished(DownloadFinished{url, result_path(*sender),
                                                    state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED});
            }
            return S_OK;
        });
    if (FAILED(operation_->add_BytesReceivedChanged(on_received.get(), &received_token_))) {
        log_webview2(log, "a download's progress cannot be followed");
    }
    if (FAILED(operation_->add_StateChanged(on_state.get(), &state_token_))) {
        log_webview2(log, "a download's end cannot be followed");
    }
}

DownloadFollow::~DownloadFollow() { stop_listening(); }

void DownloadFollow::stop_listening() {
    // A repeated call finds operation_ empty and returns. The results of the removals are ignored.
    if (!operation_) return;
    (void)operation_->remove_BytesReceivedChanged(received_token_);
    (void)operation_->remove_StateChanged(state_token_);
    operation_.reset();
}

std::string download_suggested_name(ICoreWebView2DownloadStartingEventArgs& args) {
    const auto path = take_webview2_text([&](LPWSTR* text) { return args.get_ResultFilePath(text); });
    if (!path) return {};
    // Only the last component is kept, so a result path of D:\dl\setup.exe gives setup.exe.
    return utf8_from_path(path_from_utf8(*path).filename());
}

}  // namespace wrenholm
