/*
 * Builds Error values from Windows error codes. FormatMessageW gives the text from the system or a
 * given module, and the number is appended as "(os error N)". The module form falls back to the
 * system text, and the system form to an "Unknown error" line, so every nonzero code yields a
 * message with its number.
 */
#include "platform/win/win_error.h"

#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace wrenholm {

// FormatMessageW allocates the buffer, which LocalMemory frees; trailing CR, LF and spaces are
// trimmed from the text.
std::wstring system_message_text(DWORD code, const wchar_t* module) {
    const DWORD source = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        module != nullptr ? GetModuleHandleW(module) : nullptr, code, 0,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const LocalMemory<wchar_t> owned(buffer);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    return text;
}

Error win_error(std::uint32_t code) {
    const std::wstring text = system_message_text(code);
    // For code 1234 with no system text, the message reads "Unknown error 1234 (os error 1234)".
    const std::string message = text.empty() ? "Unknown error " + std::to_string(code) : utf8_from_wide(text);
    return Error(message + " (os error " + std::to_string(code) + ")", static_cast<int>(code));
}

Error win_error(std::uint32_t code, const wchar_t* module) {
    const std::wstring text = system_message_text(code, module);
    // A module with no text for the code falls back to the system's message.
    if (text.empty()) return win_error(code);
    return Error(utf8_from_wide(text) + " (os error " + std::to_string(code) + ")", static_cast<int>(code));
}

Error win_error(std::string_view call, std::uint32_t code) {
    // A zero code has no text to look up, so the call name stands in for it; any other code builds
    // its message from the code alone.
    if (code == ERROR_SUCCESS) return Error(std::string(call) + " failed without an error code");
    return win_error(code);
}

Error last_win_error(std::string_view call) {
    return win_error(call, GetLastError());
}

}  // namespace wrenholm
