#pragma once

#include "context/builtin_assets.h"

namespace wrenholm {

// The client on a Linux desktop: GTK 3 + WebKitGTK for windows and pages, POSIX for the rest, with
// the given embedded front end. Returns the process's exit code.
//
// The program, not the core, reads two variables of its environment for a diagnostic trace:
// WRENHOLM_REPORT_LOAD=1 makes every web view print its top-frame loads on standard output and its
// pages' console messages (DesktopGtkOptions::load_report_origin), timed from WRENHOLM_T0_NS (decimal
// nanoseconds of CLOCK_MONOTONIC, read by a launcher just before exec) or, when that is absent or
// not a reading of this boot's clock, from the start of this call.
//
// SIGTERM ends the running event loop with exit code 0, so that windows, web views and WebKit's
// helper processes are taken down as on "quit".
int run_linux_client(int argc, char** argv, const BuiltinAssets& assets);

}  // namespace wrenholm
