#pragma once

#include <windows.h>
#include <winhttp.h>

#include "base/unique_resource.h"

namespace wrenholm {

// A WinHTTP handle (a session, a connection, a request) as a UniqueResource. Closing a request of an
// asynchronous session ends what WinHTTP does for it; its callback is then told the handle is closing.
struct WinHttpHandleTraits {
    using Value = HINTERNET;
    static constexpr HINTERNET none = nullptr;
    static bool valid(HINTERNET handle) { return handle != nullptr; }
    static void close(HINTERNET handle) { WinHttpCloseHandle(handle); }
};

// Owns one WinHTTP handle and closes it once.
using WinHttpHandle = UniqueResource<WinHttpHandleTraits>;

}  // namespace wrenholm
