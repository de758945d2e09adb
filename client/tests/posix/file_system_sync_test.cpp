/*
 * Checks that sync_file_system succeeds on an existing file and on an existing folder, and that a
 * missing path fails with the OS message for ENOENT.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/posix/file_system_posix.h"
#include "temp_dir.h"

namespace wrenholm {
namespace {

TEST(FileSystemPosixSync, SyncsTheFileSystemOfAFileOrFolderAndNamesAMissingOne) {
    test::TempDir dir;
    FileSystemPosix files;
    std::ofstream(dir / "written.txt") << "bytes";
    EXPECT_TRUE(files.sync_file_system(dir / "written.txt"));
    EXPECT_TRUE(files.sync_file_system(dir.path()));
    const auto missing = files.sync_file_system(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace wrenholm
