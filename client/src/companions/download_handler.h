#pragma once

// The download handler of the main web view. Every download goes on, without asking the user where:
// it is saved under a name of its own in the user's download folder (the temporary folder when there
// is none), shows its pill in the page, and at its end its toast; a download of the maker's installer
// is also recorded for the confirmation the page asks for.

#include <filesystem>
#include <optional>

#include "base/url.h"
#include "framework/webview.h"

namespace wrenholm {

class App;

// A requested download: decides its destination. Loop thread.
[[nodiscard]] DownloadDecision on_main_download(App& app, const DownloadRequest& request);
// A finished download. Loop thread.
void on_main_download_finished(App& app, const DownloadFinished& finished);

// Records a requested download when it is a tracked installer download.
void track_installer_download(App& app, const Url& url, const std::filesystem::path& destination);
// Marks a tracked download finished and reports the end, unless its end was reported already.
void on_download_finished(App& app, WebView* view, const std::string& url,
                          const std::optional<std::filesystem::path>& saved, bool success);

}  // namespace wrenholm
