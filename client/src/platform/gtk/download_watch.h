#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/log_sink.h"
#include "framework/webview.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/life_token.h"

typedef struct _WebKitDownload WebKitDownload;

namespace wrenholm {

// Follows one WebKit download for the web view that started it: asks the handlers where it goes, then
// reports progress and the end. WebKit emits "failed" before "finished"; the end is reported once.
// A handler may close the window whose view owns this watch: callbacks hold the handlers themselves and
// touch the watch again only while it lives.
class DownloadWatch final {
public:
    DownloadWatch(WebKitDownload* download, std::shared_ptr<const DownloadHandlers> handlers, LogSink log);
    DownloadWatch(const DownloadWatch&) = delete;
    DownloadWatch& operator=(const DownloadWatch&) = delete;

    [[nodiscard]] bool ended() const { return ended_; }

private:
    static int on_decide_destination(WebKitDownload* download, char* suggested_name, void* self);
    static void on_received_data(WebKitDownload* download, guint64 length, void* self);
    static void on_failed(WebKitDownload* download, GError* error, void* self);
    static void on_finished(WebKitDownload* download, void* self);

    GObjectRef<WebKitDownload> download_;
    std::shared_ptr<const DownloadHandlers> handlers_;
    LogSink log_;
    std::string url_;
    std::optional<std::string> destination_;
    bool failed_ = false;
    bool ended_ = false;
    std::vector<SignalConnection> connections_;
    LifeToken life_;
};

}  // namespace wrenholm
