#pragma once

#include "base/result.h"

#include <string>

namespace wrenholm {

// One text for every OS error the user or a page sees, "No such file or directory (os error 2)":
// the message alone is localised and vague, the number is what a bug report needs.
[[nodiscard]] std::string os_error_text(int code);

// An error whose message is os_error_text(code) and which keeps the code for callers that must
// tell errors apart.
[[nodiscard]] Error os_error(int code);

// The error described by errno. Read it straight after the failing call, before anything else can
// overwrite errno.
[[nodiscard]] Error last_os_error();

}  // namespace wrenholm
