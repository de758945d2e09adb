#pragma once

#include "base/result.h"

namespace wrenholm {

// The standard text of an operating-system error: the system's message for the code, then
// " (os error N)", with the code kept in the Error.
[[nodiscard]] Error errno_error(int code);
// The same for the calling thread's current errno.
[[nodiscard]] Error last_errno_error();

}  // namespace wrenholm
