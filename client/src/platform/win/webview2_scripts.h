#pragma once

#include <string>
#include <string_view>

namespace wrenholm {

// The page's side of the native channel on WebView2: `window.__WRENHOLM_IPC__.post(text)` hands the
// text to chrome.webview, whose message event names the sending document itself.
[[nodiscard]] const std::string& webview2_transport_script();

// WebView2 runs a document-creation script in every frame; the client's scripts belong to the top
// document only, so each is wrapped to run there alone.
[[nodiscard]] std::string top_frame_only(std::string_view script);

}  // namespace wrenholm
