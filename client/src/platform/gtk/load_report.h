#pragma once

#include <chrono>

#include "framework/log_sink.h"

typedef struct _WebKitWebView WebKitWebView;

namespace wrenholm {

// A diagnostic trace that tests and start-up measurements read: every top-frame load of the view
// becomes lines on standard output, each flushed at once,
//     load-started <url> <ns>
//     load-finished <url> <ns>     (not after a failed load, nor for WebKit's error page after one)
//     load-failed <failing url> <ns>
//     address <url> <ns>           (the view's address changed: at once when a load is asked for)
//     response <url> <ns>          (the head of the answer to a page's own document arrived)
// with <ns> the nanoseconds of the steady clock (CLOCK_MONOTONIC) since `origin`. The started line
// carries the time of the start but waits for the address that the load commits or fails with: while
// a navigation starts, the view may still report the page it leaves. WebKit is also told to write the
// pages' console messages out (its setting "enable-write-console-messages-to-stdout"; WebKitGTK 2.50
// writes them on the web process's standard error, which is the program's). Lasts as long as the view.
// What goes wrong in the trace itself goes to `log`.
void report_loads(WebKitWebView* view, std::chrono::steady_clock::time_point origin, LogSink log);

}  // namespace wrenholm
