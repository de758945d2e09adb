/*
 * Tests check_private_folder against a table of unfit paths. Each path is built in its own fresh
 * temporary folder. The expected result is either an io error that carries the OS code, or a
 * refused error with no code. A last check shows that a plain folder made for the current user is
 * accepted.
 */
#include "platform/posix/private_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "temp_dir.h"

namespace wrenholm {
namespace {

using test::TempDir;

// A folder that is not fit for us is refused; a look at it that failed is an I/O error with its code.
// Callers pass a refused folder over and report the others as they are.
TEST(PrivateFolder, ErrorsSayWhetherTheFolderWasRefusedOrCouldNotBeLookedAt) {
    struct Case {
        const char* what;
        std::function<std::filesystem::path(const TempDir&)> prepare;
        ErrorKind kind;
        std::optional<int> os_code;
        // Added to the real uid before the check, so 1 makes the folder's owner look like another
        // user without needing a second account.
        uid_t uid_offset = 0;
    };
    const Case cases[] = {
        {"missing", [](const TempDir& dir) { return dir / "none"; }, ErrorKind::io, ENOENT},
        {"below a file",
         [](const TempDir& dir) {
             test::write_text(dir / "file", "x");
             // The path goes through a regular file, so looking at it fails with ENOTDIR rather
             // than ENOENT.
             return dir / "file" / "below";
         },
         ErrorKind::io, ENOTDIR},
        {"a symlink",
         [](const TempDir& dir) {
             // The link points at a real folder, so the result is refused for the link itself
             // rather than an io error for a missing target.
             std::filesystem::create_directory_symlink(dir.make_dir("real"), dir / "link");
             return dir / "link";
         },
         ErrorKind::refused, std::nullopt},
        {"a regular file",
         [](const TempDir& dir) {
             test::write_text(dir / "file", "x");
             return dir / "file";
         },
         ErrorKind::refused, std::nullopt},
        {"open to the group", [](const TempDir& dir) { return dir.make_dir("open", 0750); }, ErrorKind::refused,
         std::nullopt},
        {"of another user", [](const TempDir& dir) { return dir.make_dir("theirs"); }, ErrorKind::refused,
         std::nullopt, 1},
    };
    for (const auto& c : cases) {
        // A fresh TempDir for each case keeps the two cases that both create "file" from meeting.
        TempDir dir;
        const auto folder = c.prepare(dir);
        const auto checked = check_private_folder(folder, ::getuid() + c.uid_offset);
        ASSERT_FALSE(checked) << c.what;
        EXPECT_EQ(checked.error().kind, c.kind) << c.what << ": " << checked.error().message;
        EXPECT_EQ(checked.error().os_code, c.os_code) << c.what;
    }
    TempDir dir;
    EXPECT_TRUE(check_private_folder(dir.make_dir("mine"), ::getuid()));
}

}  // namespace
}  // namespace wrenholm
