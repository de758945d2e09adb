#pragma once

#include <string_view>

#include "framework/log_sink.h"

namespace wrenholm {

// Hands a line to the application's log; standard error takes it when there is none yet (the tests of
// the adapter, which run without an application).
void write_log_line(const LogSink& sink, std::string_view line);

}  // namespace wrenholm
