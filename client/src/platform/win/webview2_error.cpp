#include "platform/win/webview2_error.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"

namespace wrenholm {
namespace {

// The system's text for a status; a Win32 error wrapped as a status is also found under its own code,
// which is all some systems keep.
std::wstring webview2_status_message(HRESULT status) {
    std::wstring text = system_message_text(static_cast<DWORD>(status));
    if (text.empty() && HRESULT_FACILITY(status) == FACILITY_WIN32) {
        text = system_message_text(static_cast<DWORD>(HRESULT_CODE(status)));
    }
    return text;
}

}  // namespace

std::string webview2_status_text(HRESULT status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(status)));
    const std::wstring message = webview2_status_message(status);
    if (message.empty()) return code;
    return utf8_from_wide(message) + " (" + code + ")";
}

Error webview2_status_error(HRESULT status) {
    return Error(webview2_status_text(status), static_cast<int>(status));
}

Error webview2_error(std::string_view call, HRESULT status) {
    return webview2_status_error(status).prefixed(std::string(call) + " failed");
}

}  // namespace wrenholm
