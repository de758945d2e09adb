#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenholm {

// A WebView2 status as the user is shown it: the system's message for it, whole (its final full stop
// kept), then " (0x" and the status in eight upper-case hexadecimal digits and ")"; a status the
// system has no message for is only "0x" and its digits.
[[nodiscard]] std::string webview2_status_text(HRESULT status);
// A WebView2 status as an error: the status text alone, the status as its code.
[[nodiscard]] Error webview2_status_error(HRESULT status);
// The error of a failed WebView2 call, for the log and the core alike: "<call> failed: " and the status
// text, the status as its code.
[[nodiscard]] Error webview2_error(std::string_view call, HRESULT status);

}  // namespace wrenholm
