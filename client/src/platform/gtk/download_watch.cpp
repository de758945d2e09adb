#include "platform/gtk/download_watch.h"

#include <webkit2/webkit2.h>

#include "platform/gtk/adapter_log.h"

namespace wrenholm {

DownloadWatch::DownloadWatch(WebKitDownload* download, std::shared_ptr<const DownloadHandlers> handlers, LogSink log)
    : download_(GObjectRef<WebKitDownload>::retain(download)), handlers_(std::move(handlers)), log_(std::move(log)) {
    if (WebKitURIRequest* request = webkit_download_get_request(download)) {
        if (const char* uri = webkit_uri_request_get_uri(request)) url_ = uri;
    }
    connections_.push_back(connect_signal(download, "decide-destination", on_decide_destination, this));
    connections_.push_back(connect_signal(download, "received-data", on_received_data, this));
    connections_.push_back(connect_signal(download, "failed", on_failed, this));
    connections_.push_back(connect_signal(download, "finished", on_finished, this));
}

int DownloadWatch::on_decide_destination(WebKitDownload* download, char* suggested_name, void* data) {
    auto* self = static_cast<DownloadWatch*>(data);
    gboolean handled = FALSE;
    guarded(self->log_, "a download's destination", [&] {
        // Copies: the handler may close the window, and this watch with it.
        const auto handlers = self->handlers_;
        const LogSink log = self->log_;
        if (!handlers->requested) return;
        const auto watch = self->life_.watch();
        const DownloadDecision decision =
            handlers->requested(DownloadRequest{self->url_, suggested_name != nullptr ? suggested_name : ""});
        if (decision.cancel) {
            webkit_download_cancel(download);
            handled = TRUE;
            return;
        }
        if (!decision.destination) return;  // WebKit's own choice: the download folder
        // The 4.1 API takes a file URI here (the 6.0 API takes a path).
        GErrorOwner error;
        GError* raw = nullptr;
        GCharPtr uri(g_filename_to_uri(decision.destination->c_str(), nullptr, &raw));
        error.reset(raw);
        if (!uri) {
            write_log_line(log, "download destination " + *decision.destination +
                                           " unusable: " + error_text(error.get(), "not an absolute path"));
            webkit_download_cancel(download);
            handled = TRUE;
            return;
        }
        if (watch.alive()) self->destination_ = *decision.destination;
        webkit_download_set_destination(download, uri.get());
        handled = TRUE;
    });
    return handled;
}

void DownloadWatch::on_received_data(WebKitDownload* download, guint64, void* data) {
    auto* self = static_cast<DownloadWatch*>(data);
    guarded(self->log_, "a download's progress", [&] {
        const auto handlers = self->handlers_;
        if (!handlers->progress) return;
        DownloadProgress progress{self->url_, webkit_download_get_received_data_length(download), std::nullopt};
        if (WebKitURIResponse* response = webkit_download_get_response(download)) {
            if (const guint64 length = webkit_uri_response_get_content_length(response); length > 0) {
                progress.total = length;
            }
        }
        handlers->progress(progress);
    });
}

void DownloadWatch::on_failed(WebKitDownload*, GError*, void* data) { static_cast<DownloadWatch*>(data)->failed_ = true; }

void DownloadWatch::on_finished(WebKitDownload* download, void* data) {
    auto* self = static_cast<DownloadWatch*>(data);
    if (self->ended_) return;
    self->ended_ = true;
    guarded(self->log_, "a download's end", [&] {
        const auto handlers = self->handlers_;
        if (!handlers->finished) return;
        std::string destination = self->destination_.value_or("");
        if (destination.empty()) {
            if (const char* uri = webkit_download_get_destination(download)) {
                GCharPtr path(g_filename_from_uri(uri, nullptr, nullptr));
                if (path) destination = path.get();
            }
        }
        handlers->finished(DownloadFinished{self->url_, destination, !self->failed_});
    });
}

}  // namespace wrenholm
