#include "base/os_error.h"

#include <cerrno>
#include <cstring>

namespace wrenholm {
namespace {

// strerror_r comes in two shapes: the GNU one returns the text (which may or may not live in the
// buffer), the XSI one fills the buffer and returns a status. Overloads pick whichever is declared.
[[maybe_unused]] const char* strerror_result(const char* text, const char* /*buffer*/) {
    return text;
}
[[maybe_unused]] const char* strerror_result(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}

// The system's text for the code, or nullptr when it has none; Windows' C library has strerror_s
// in place of strerror_r.
const char* message_of(int code, char (&buffer)[256]) {
#ifdef _WIN32
    return strerror_s(buffer, sizeof buffer, code) == 0 ? buffer : nullptr;
#else
    return strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
#endif
}

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    const char* text = message_of(code, buffer);
    std::string message = (text != nullptr && *text != '\0') ? std::string(text)
                                                             : "Unknown error " + std::to_string(code);
    return message + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) {
    return Error(os_error_text(code), code);
}

Error last_os_error() {
    const int code = errno;
    return os_error(code);
}

}  // namespace wrenholm
