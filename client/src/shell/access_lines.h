#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {

// Access lines: which of the maker's two hosts the main window's online front end comes from.
// "edgeone" (the default) is the app sub-domain host, "cloudflare" the main host. The choice is kept
// in "client-line.txt". The page commands take the calling window as the platform reports it (its
// label and its page's URL), never from the page's arguments.

inline constexpr std::string_view kLineEdgeone = "edgeone";
inline constexpr std::string_view kLineCloudflare = "cloudflare";
inline constexpr std::string_view kLineSelectorLabel = "line-selector";

// The online front end of a line: "https://" + host + "/?clientVersion=" + version; nothing for a
// value that is no line.
[[nodiscard]] std::optional<std::string> online_front_end_url(std::string_view line, std::string_view version);

// The bootstrap page labels each line with its host. The hosts are build settings, so the page does not
// carry them: it loads this script from the local app origin first, which the client makes from the
// build settings. It sets `window.__WRENHOLM_LINE_HOSTS__` to {"cloudflare": main host, "edgeone": app
// host}.
inline constexpr std::string_view kLineHostsScriptPath = "/client-line-hosts.js";
[[nodiscard]] std::string line_hosts_script(std::string_view main_host, std::string_view app_host);

// Passes only for the local bootstrap page "/desktop-bootstrap.html" (any query) on the desktop's
// local origin (`local_origin`, any port) in the window "line-selector" or "main".
Result<void> is_local_bootstrap_page(std::string_view local_origin, std::string_view window_label,
                                     std::string_view page_url);

// "client-line.txt" in the application data folder.
Result<std::filesystem::path> client_line_path(App& app);

// The stored line, "edgeone" when nothing valid is stored.
Result<std::string> get_client_line(App& app, std::string_view window_label, std::string_view page_url);

// Stores the line; once it is stored, sends the main window to its online front end, closes the line
// selector when it called, and brings the main window forward (not for the main window's own call in a
// process that started with "--autostart"). `done` runs exactly once with the outcome, on the loop
// thread: at once for a refusal, after the write otherwise (a failed write ends it with its error).
void select_client_line(App& app, std::string_view window_label, std::string_view page_url, const std::string& line,
                        std::function<void(Result<void>)> done);

// Closes the line selector; only the line selector's own page may.
Result<void> cancel_client_line(App& app, std::string_view window_label, std::string_view page_url);

// Brings the line selector forward, or opens it.
Result<void> open_line_selector(App& app);

}  // namespace wrenholm
