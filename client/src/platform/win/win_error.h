#pragma once

#include <cstdint>

#include "base/result.h"

namespace wrenholm {

// An I/O error with the system's own text for a Win32 code: "<text> (os error N)", the form the
// core shows for every OS error.
[[nodiscard]] Error win_error(std::uint32_t code);
// The same for a code whose text `module` keeps (WinHTTP's codes, in "winhttp.dll"); the system's text
// where the module has none.
[[nodiscard]] Error win_error(std::uint32_t code, const wchar_t* module);
// The error GetLastError reports; read it straight after the failing call.
[[nodiscard]] Error last_win_error();

}  // namespace wrenholm
