#include "platform/win/win_error.h"

#include <windows.h>

#include <string>

#include "platform/win/wide_text.h"

namespace wrenholm {

Error win_error(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) LocalFree(buffer);
    // System texts end in a line break (and often a full stop) meant for a dialog of their own.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    const std::string message = text.empty() ? "Unknown error " + std::to_string(code) : utf8_from_wide(text);
    return Error(message + " (os error " + std::to_string(code) + ")", static_cast<int>(code));
}

Error last_win_error() {
    return win_error(GetLastError());
}

}  // namespace wrenholm
