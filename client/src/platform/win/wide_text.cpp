/*
 * Converts between UTF-8 and UTF-16 with the Win32 code page calls, each in two passes: the first
 * asks for the length needed, the second fills a string of exactly that length.
 */
#include "platform/win/wide_text.h"

#include <windows.h>

#include <climits>

namespace wrenholm {

std::wstring wide_from_utf8(std::string_view utf8) {
    // Empty input, or input longer than an int can count, gives an empty result.
    if (utf8.empty() || utf8.size() > INT_MAX) return {};
    const int size = static_cast<int>(utf8.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), needed);
    return wide;
}

std::string utf8_from_wide(std::wstring_view wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int size = static_cast<int>(wide.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

}  // namespace wrenholm
