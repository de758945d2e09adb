/*
 * Chooses where an error's text comes from: a code in WinHTTP's range is looked up in winhttp.dll,
 * and any other code goes through win_error's call-naming form.
 */
#include "platform/win/winhttp_error.h"

#include <winhttp.h>

#include "platform/win/win_error.h"

namespace wrenholm {

Error winhttp_error(std::string_view call, DWORD code) {
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) return win_error(code, L"winhttp.dll");
    return win_error(call, code);
}

}  // namespace wrenholm
