#pragma once

#include <windows.h>

#include <objbase.h>

#include <optional>
#include <string>

#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"

namespace wrenholm {

// A text WebView2 hands out through an out parameter (allocated with CoTaskMemAlloc), as UTF-8; nothing
// when the call fails or gives none.
template <class Getter>
std::optional<std::string> take_webview2_text(Getter get) {
    LPWSTR text = nullptr;
    const HRESULT got = get(&text);
    const CoTaskMemory<wchar_t> owned(text);
    if (FAILED(got) || text == nullptr) return std::nullopt;
    return utf8_from_wide(text);
}

}  // namespace wrenholm
