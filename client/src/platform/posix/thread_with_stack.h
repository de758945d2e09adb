#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"

namespace wrenholm {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end. The thread is
// named `name` where the system allows (at most 15 bytes are kept). When the thread cannot be
// created, the error is the OS error (its text and code) and `body` has not run. An exception that
// escapes `body` is caught on that thread and returned as an error without a code.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::string name, std::function<void()> body);

}  // namespace wrenholm
