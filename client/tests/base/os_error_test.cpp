/*
 * Checks that OS error codes become the system's own message followed by "(os error N)". It also
 * checks that os_error and last_os_error fill an Error with that text and code, and that os_error
 * sets the io kind.
 */
#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace wrenholm {
namespace {

// The system's own words for a code, whichever C library gives them.
std::string system_words(int code) { return std::generic_category().message(code); }

TEST(OsError, SystemMessageThenCode) {
    // 99999 is no known code, yet its text must still be non-empty and carry the number.
    for (const int code : {ENOENT, EACCES, 99999}) {
        EXPECT_EQ(os_error_text(code), system_words(code) + " (os error " + std::to_string(code) + ")");
        EXPECT_FALSE(system_words(code).empty());
    }

    const Error denied = os_error(EACCES);
    EXPECT_EQ(denied.message, os_error_text(EACCES));
    EXPECT_EQ(denied.os_code, EACCES);
    EXPECT_EQ(denied.kind, ErrorKind::io);

    // last_os_error reads errno, so errno is set just before the call.
    errno = EEXIST;
    const Error last = last_os_error();
    EXPECT_EQ(last.message, os_error_text(EEXIST));
    EXPECT_EQ(last.os_code, EEXIST);
}

}  // namespace
}  // namespace wrenholm
