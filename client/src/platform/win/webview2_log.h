#pragma once

#include <string_view>

#include "framework/log_sink.h"

namespace wrenholm {

// What the web view notices but cannot return goes to the application's log; to standard error when
// there is none (the adapter's own tests).
inline void log_webview2(const LogSink& sink, std::string_view line) {
    if (sink) {
        sink(line);
    } else {
        write_line_to_stderr(line);
    }
}

}  // namespace wrenholm
