#pragma once

#include <windows.h>

#include <WebView2.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenholm {

// The page's side of the native channel on WebView2: `window.__WRENHOLM_IPC__.post(text)` hands the
// text to chrome.webview, whose message event names the sending document itself.
[[nodiscard]] const std::string& webview2_transport_script();

// WebView2 runs a document-creation script in every frame; the client's scripts belong to the top
// document only, so each is wrapped to run there alone.
[[nodiscard]] std::string top_frame_only(std::string_view script);

// What became of a script handed to ExecuteScriptWithResult: a failed call never reached the page
// (`unreachable`); a script that threw is an error of its own carrying the exception's text.
[[nodiscard]] Result<void> webview2_script_outcome(HRESULT status, ICoreWebView2ExecuteScriptResult* result);

}  // namespace wrenholm
