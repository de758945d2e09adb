#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenholm {

// The system's message for a code, whole (its full stop kept: "。" in Chinese, "." in English), without
// the line break that ends it for a box of its own; from `module`'s table where one is named
// ("winhttp.dll"), else the system's. "" when there is none.
[[nodiscard]] std::wstring system_message_text(DWORD code, const wchar_t* module = nullptr);

// An I/O error with the system's own text for a Win32 code: "<text> (os error N)", the form the
// core shows for every OS error. For a code that names a failure (a status a call returned, a code
// chosen by the caller); a code read from GetLastError goes through the forms that name the call.
[[nodiscard]] Error win_error(std::uint32_t code);
// The same for a code whose text `module` keeps (WinHTTP's codes, in "winhttp.dll"); the system's text
// where the module has none.
[[nodiscard]] Error win_error(std::uint32_t code, const wchar_t* module);
// The error of a Win32 call that failed, from the code GetLastError read straight after it. Some calls
// fail without setting one (CreateWindowExW when the desktop is gone); code 0 then says which call
// failed, "<call> failed without an error code", rather than the system's text for success.
[[nodiscard]] Error win_error(std::string_view call, std::uint32_t code);
// The same for the code GetLastError reports now; call it straight after the failing call.
[[nodiscard]] Error last_win_error(std::string_view call);

}  // namespace wrenholm
