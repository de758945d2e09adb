#pragma once

#include "framework/invocation.h"

namespace wrenholm {

class App;

// The update checker's page commands and the resource table's close:
//   "plugin:updater|check"                 -> null, or {rid, currentVersion, version, date, body, rawJson}
//   "plugin:updater|download"              {rid, onEvent?} -> null once the package is in and verified
//   "plugin:updater|install"               {rid} -> null once the downloaded package's installer runs;
//                                          the client then ends so that it can be replaced (on
//                                          Linux: the client does not install itself)
//   "plugin:updater|download_and_install"  {rid, onEvent?} -> download, then install
//   "plugin:resources|close"               {rid} -> null
// While a download runs, the calling page gets its events through the optional page function
// window.__wrenholmUpdaterEvent(onEvent, {"event": "Started"|"Progress"|"Finished", "data": {...}}).
// Answers the call and returns true when it is one of them; false otherwise.
bool handle_updater_command(App& app, Invocation& call);

// The page's text for install on Linux, and the lead of an install's failure.
inline constexpr std::string_view kNoSelfInstallText =
    "Linux 版客户端不会自行安装更新，请通过系统的软件包管理器安装新版本";
inline constexpr std::string_view kInstallFailedLead = "无法安装更新";
inline constexpr std::string_view kUpdaterUnavailableText = "更新检查不可用";

}  // namespace wrenholm
