/*
 * Handles the main web view's download events. When a download is requested, it picks a free file
 * in the download folder, reserves that path in Downloads, records tracked installer downloads and
 * shows the page spinner. When a download finishes, it releases the reservation and reports the
 * end at most once when Downloads is registered. Downloads may be absent; each step checks for it
 * and goes on without it.
 */
#include "companions/download_handler.h"

#include <memory>
#include <string>

#include "base/path_text.h"
#include "companions/download_files.h"
#include "companions/download_names.h"
#include "companions/download_notices.h"
#include "companions/downloads.h"
#include "companions/installer_confirmation.h"
#include "framework/app.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

// Null when the main window no longer exists; the spinner is then skipped.
WebView* main_webview(App& app) {
    const auto main = app.window(std::string(kMainWindowLabel));
    return main ? &main->webview() : nullptr;
}

}  // namespace

DownloadDecision on_main_download(App& app, const DownloadRequest& request) {
    const auto downloads = app.state<Downloads>();
    const std::filesystem::path folder = download_folder(app.system(), app.files());
    // A destination handed to a download still running counts as taken, so that two downloads that
    // start before either file exists are not given the same file.
    const std::filesystem::path destination =
        unique_download_path(folder, request.url, request.suggested_name, [&](const std::filesystem::path& path) {
            return path_entry_exists(app.files(), path) || (downloads && downloads->is_reserved(path));
        });
    // The reservation is keyed by URL and destination, and released with the same pair when the
    // download finishes.
    if (downloads) downloads->reserve(request.url, destination);
    // A URL that does not parse is still saved, but never tracked as an installer.
    if (const auto url = Url::parse(request.url)) track_installer_download(app, *url, destination);
    if (WebView* view = main_webview(app)) show_download_spinner(*view, request.url);
    return DownloadDecision{utf8_from_path(destination), false};
}

void on_main_download_finished(App& app, const DownloadFinished& finished) {
    // An empty destination leaves `saved` empty, so no file is reported.
    const std::filesystem::path destination = path_from_utf8(finished.destination);
    if (const auto downloads = app.state<Downloads>()) downloads->release(finished.url, destination);
    std::optional<std::filesystem::path> saved;
    if (!destination.empty()) saved = destination;
    const auto url = Url::parse(finished.url);
    // The parsed href is the same key that track_installer_download recorded with url.href(); an
    // unparsable URL keeps its raw text.
    on_download_finished(app, main_webview(app), url ? url->href() : finished.url, saved, finished.success);
}

void track_installer_download(App& app, const Url& url, const std::filesystem::path& destination) {
    if (!is_tracked_installer_download(url)) return;
    const auto downloads = app.state<Downloads>();
    if (!downloads) return;
    downloads->record(url.href(), destination, app.loop().now());
}

void on_download_finished(App& app, WebView* view, const std::string& url,
                          const std::optional<std::filesystem::path>& saved, bool success) {
    const auto downloads = app.state<Downloads>();
    // A false from finish means the end was already reported. Without Downloads the end is always
    // reported.
    if (downloads && !downloads->finish(url, success)) return;
    // The callback holds its own shared pointer and a copy of the URL, so it stays valid whenever
    // report_download_finished calls it.
    report_download_finished(app, view, url, saved, success, [downloads, url](bool opened) {
        if (downloads) downloads->set_folder_opened(url, opened);
    });
}

}  // namespace wrenholm
