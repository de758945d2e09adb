#pragma once

#include <windows.h>

#include <string_view>

#include "base/result.h"

namespace wrenholm {

// A failed WebView2 call: what was asked, then the system's text for the status code.
[[nodiscard]] Error webview2_error(std::string_view call, HRESULT status);

}  // namespace wrenholm
