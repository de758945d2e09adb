/*
 * Turns errno codes into Error values that carry both the system's message and the numeric code.
 */
#include "platform/posix/errno_error.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace wrenholm {

Error errno_error(int code) {
    return Error(std::system_category().message(code) + " (os error " + std::to_string(code) + ")", code);
}

Error last_errno_error() {
    return errno_error(errno);
}

}  // namespace wrenholm
