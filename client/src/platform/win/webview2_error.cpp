#include "platform/win/webview2_error.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/win/wide_text.h"

namespace wrenholm {
namespace {

std::wstring system_message_for(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) LocalFree(buffer);
    return text;
}

// The system's text for a status; a Win32 error wrapped as a status is also found under its own code,
// which is all some systems keep.
std::wstring webview2_status_message(HRESULT status) {
    std::wstring text = system_message_for(static_cast<DWORD>(status));
    if (text.empty() && HRESULT_FACILITY(status) == FACILITY_WIN32) {
        text = system_message_for(static_cast<DWORD>(HRESULT_CODE(status)));
    }
    // The text ends in a line break meant for a box of its own; the sentence itself stays whole.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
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
