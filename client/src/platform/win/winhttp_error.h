#pragma once

#include <windows.h>

#include <string_view>

#include "base/result.h"

namespace wrenholm {

// The error of a WinHTTP call that failed, from the code GetLastError read straight after it or the
// code of the request's asynchronous result. WinHTTP's own codes have their texts in winhttp.dll, not
// in the system's table; any other is read as win_error reads it, so a call that failed without a
// code is named ("<call> failed without an error code").
[[nodiscard]] Error winhttp_error(std::string_view call, DWORD code);

}  // namespace wrenholm
