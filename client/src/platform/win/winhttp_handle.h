#pragma once

#include <windows.h>
#include <winhttp.h>

#include "base/unique_resource.h"

namespace wrenholm {

// Owns one WinHTTP handle (a session, a connection, a request) and closes it once. Closing a request of
// an asynchronous session ends what WinHTTP does for it; its callback is then told the handle is closing.
using WinHttpHandle = UniqueResource<ClosedWith<HINTERNET, WinHttpCloseHandle>>;

}  // namespace wrenholm
