#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"

namespace wrenholm {

// Runs the body on a new thread that reserves `stack_bytes` of stack, named for debuggers, and waits for
// it to end. An exception that leaves the body comes back as the error.
Result<void> run_on_thread_with_stack_win(std::size_t stack_bytes, const std::string& name, std::function<void()> body);

}  // namespace wrenholm
