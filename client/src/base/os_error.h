#pragma once

#include "base/result.h"

#include <string>

namespace wrenholm {

// The display text of an operating-system error: the system's message for the code, then
// " (os error N)", e.g. "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int code);

// An error whose message is os_error_text(code) and which keeps the code for callers that must
// tell errors apart.
[[nodiscard]] Error os_error(int code);

// The error described by errno. Read it straight after the failing call, before anything else can
// overwrite errno.
[[nodiscard]] Error last_os_error();

}  // namespace wrenholm
