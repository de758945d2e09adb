#pragma once

#include <exception>
#include <string>
#include <utility>

#include "framework/log_sink.h"

namespace wrenholm {

// Runs an application handler where an adapter's event reaches it: nothing it throws, of whatever type,
// goes back into the platform's callback (a window procedure, a GLib signal, a COM event), which could
// not take it. What it throws goes to the log, and the event goes on as if the handler had not answered.
// The sink is a copy: the handler may destroy the object that held it.
template <class F>
void guarded(LogSink log, const char* where, F&& f) noexcept {
    try {
        try {
            std::forward<F>(f)();
        } catch (const std::exception& e) {
            const std::string line = std::string(where) + " failed: " + e.what();
            if (log) log(line); else write_line_to_stderr(line);
        } catch (...) {
            const std::string line = std::string(where) + " failed";
            if (log) log(line); else write_line_to_stderr(line);
        }
    } catch (...) {
        // The log itself failed (no memory for the line): nothing more can be said.
    }
}

}  // namespace wrenholm
