/*
 * Checks that create_unique_folder makes a new, empty folder with the given prefix directly under
 * the parent on each call. It also checks that the call fails with a message when the parent does
 * not exist.
 */
#include "base/unique_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "temp_dir.h"

namespace wrenholm {
namespace {

TEST(UniqueFolder, EachCallMakesANewEmptyFolderWithThePrefix) {
    const test::TempDir dir;
    std::set<std::filesystem::path> made;
    for (int i = 0; i < 20; ++i) {
        const auto folder = create_unique_folder(dir.path(), "run-");
        ASSERT_TRUE(folder) << folder.error().message;
        EXPECT_EQ(folder->parent_path(), dir.path());
        EXPECT_TRUE(folder->filename().string().starts_with("run-"));
        EXPECT_TRUE(std::filesystem::is_empty(*folder));
        // insert returns false for a path already made, which would mean a folder was handed out
        // twice.
        EXPECT_TRUE(made.insert(*folder).second) << *folder;
    }
}

TEST(UniqueFolder, AMissingParentIsAnError) {
    const test::TempDir dir;
    const auto folder = create_unique_folder(dir / "missing", "run-");
    ASSERT_FALSE(folder);
    EXPECT_FALSE(folder.error().message.empty());
}

}  // namespace
}  // namespace wrenholm
