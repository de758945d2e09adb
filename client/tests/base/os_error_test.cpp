#include "base/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace wrenholm {
namespace {

TEST(OsError, SystemMessageThenCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");

    const Error denied = os_error(EACCES);
    EXPECT_EQ(denied.message, "Permission denied (os error 13)");
    EXPECT_EQ(denied.os_code, EACCES);
    EXPECT_EQ(denied.kind, ErrorKind::io);

    errno = EEXIST;
    const Error last = last_os_error();
    EXPECT_EQ(last.message, "File exists (os error 17)");
    EXPECT_EQ(last.os_code, EEXIST);
}

}  // namespace
}  // namespace wrenholm
