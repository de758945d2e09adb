#pragma once

#include <functional>
#include <string_view>

namespace wrenholm {

// Where a piece reports what it cannot return as an error: one line each, from any thread.
using LogSink = std::function<void(std::string_view line)>;

// The client's default sink: the line on standard error, flushed at once. Any thread.
void write_line_to_stderr(std::string_view line);

}  // namespace wrenholm
