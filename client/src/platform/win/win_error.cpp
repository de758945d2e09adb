#include "platform/win/win_error.h"

#include <windows.h>

#include <string>

#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace wrenholm {

namespace {

// The text FormatMessage has for a code, in the module's table or else the system's; "" when none.
std::wstring format_message_text(std::uint32_t code, const wchar_t* module) {
    const DWORD source = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        module != nullptr ? GetModuleHandleW(module) : nullptr, code, 0,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const LocalMemory<wchar_t> owned(buffer);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    // System texts end in a line break (and often a full stop) meant for a dialog of their own.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

Error win_error(std::uint32_t code) {
    const std::wstring text = format_message_text(code, nullptr);
    const std::string message = text.empty() ? "Unknown error " + std::to_string(code) : utf8_from_wide(text);
    return Error(message + " (os error " + std::to_string(code) + ")", static_cast<int>(code));
}

Error win_error(std::uint32_t code, const wchar_t* module) {
    const std::wstring text = format_message_text(code, module);
    if (text.empty()) return win_error(code);
    return Error(utf8_from_wide(text) + " (os error " + std::to_string(code) + ")", static_cast<int>(code));
}

Error last_win_error() {
    return win_error(GetLastError());
}

}  // namespace wrenholm
