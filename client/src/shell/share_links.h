#pragma once

#include <string>
#include <string_view>

#include "base/url.h"
#include "framework/app.h"

namespace wrenholm {

// Cloud-drive share pages need a login or list several files, so the main web view never opens
// them itself: they go to the user's default browser.

inline constexpr std::string_view kBrowserFailureTitle = "无法打开下载";

// https on one of the two share hosts (default port, no user name or password) with the path
// "/s/" followed by a non-empty id without a further "/"; query and fragment may be anything.
[[nodiscard]] bool is_share_link(const Url& url);

// The main web view's navigation filter: a share link is handed to the default browser and the
// navigation is cancelled (false); everything else goes ahead (true). Loop thread.
bool allow_navigation(App& app, const std::string& url);

// The failure box's text when the browser cannot be started.
[[nodiscard]] std::string browser_failure_text(std::string_view reason);

}  // namespace wrenholm
