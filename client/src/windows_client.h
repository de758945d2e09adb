#pragma once

#include "context/builtin_assets.h"

namespace wrenholm {

// The client on a Windows desktop: Win32 windows with WebView2 in them, the Win32 adapters for the
// rest, with the given embedded front end. Returns the process's exit code.
//
// Where WebView2 cannot start (no runtime installed), every window that needs a web view fails to
// be made with that reason, and the start-up ends as any failed window ends it.
int run_windows_client(const BuiltinAssets& assets);

}  // namespace wrenholm
