#include "platform/sim/file_system_std.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace wrenholm {
namespace {

// The simulated desktop's real files keep the port's promises on every system.
class FileSystemStdTest : public ::testing::Test {
protected:
    std::string read(const std::filesystem::path& path) {
        auto content = files.read_small(path, 1024);
        return content && *content ? **content : "<none>";
    }

    test::TempDir dir;
    FileSystemStd files;
};

TEST_F(FileSystemStdTest, WritesReadsAndReplacesFiles) {
    EXPECT_EQ(read(dir / "missing"), "<none>");
    auto writer = files.create(dir / "a.txt", CreateMode::Exclusive);
    ASSERT_TRUE(writer) << writer.error().message;
    ASSERT_TRUE((*writer)->write("hello"));
    ASSERT_TRUE((*writer)->sync());
    ASSERT_TRUE((*writer)->close());
    EXPECT_EQ(read(dir / "a.txt"), "hello");

    // Exclusive creation refuses a name that exists; truncation empties it.
    EXPECT_FALSE(files.create(dir / "a.txt", CreateMode::Exclusive));
    ASSERT_TRUE(files.create(dir / "a.txt", CreateMode::Truncate));
    EXPECT_EQ(read(dir / "a.txt"), "");

    // The listing after replacement holds only a.txt.
    ASSERT_TRUE(files.write_atomically(dir / "a.txt", "replaced"));
    EXPECT_EQ(read(dir / "a.txt"), "replaced");
    auto names = files.list(dir.path());
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"a.txt"});  // no temporary file left behind

    auto reader = files.open_read(dir / "a.txt");
    ASSERT_TRUE(reader);
    // size reports the 8 bytes of replaced. read fills at most the buffer and returns the count,
    // so only that prefix is compared.
    EXPECT_EQ((*reader)->size(), 8u);
    std::string buffer(16, '\0');
    auto got = (*reader)->read(buffer);
    ASSERT_TRUE(got);
    EXPECT_EQ(buffer.substr(0, *got), "replaced");
}

TEST_F(FileSystemStdTest, RefusesWhatIsNotAFileAndTheLimit) {
    ASSERT_TRUE(files.create_directories(dir / "sub" / "deeper"));
    // A directory is refused by both read paths.
    EXPECT_FALSE(files.read_small(dir / "sub", 1024));
    EXPECT_FALSE(files.open_read(dir / "sub"));
    EXPECT_FALSE(files.open_read(dir / "missing"));
    test::write_text(dir / "big", std::string(10, 'x'));
    const auto big = files.read_small(dir / "big", 9);
    ASSERT_FALSE(big);
    // A 10-byte file against a 9-byte limit: one byte over is already refused, and the message
    // gives the limit.
    EXPECT_EQ(big.error().message, "the file is larger than 9 bytes");
    // A file where a folder is asked for.
    EXPECT_FALSE(files.create_directories(dir / "big"));
}

TEST_F(FileSystemStdTest, TellsKindsAndRemovesTrees) {
    test::write_text(dir / "tree" / "a" / "b.txt", "b");
    auto info = files.info(dir / "tree" / "a" / "b.txt");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, FileKind::Regular);
    EXPECT_EQ(info->size, 1u);
    EXPECT_GT(info->modified_ns, 0);
    EXPECT_EQ(files.info(dir / "tree")->kind, FileKind::Directory);
    EXPECT_EQ(files.info(dir / "nothing")->kind, FileKind::Missing);

    ASSERT_TRUE(files.rename(dir / "tree" / "a" / "b.txt", dir / "tree" / "c.txt"));
    EXPECT_EQ(read(dir / "tree" / "c.txt"), "b");
    EXPECT_TRUE(files.remove(dir / "tree" / "a"));
    // Removing a path that is already gone counts as success.
    EXPECT_TRUE(files.remove(dir / "tree" / "a"));  // already gone
    ASSERT_TRUE(files.remove_all(dir / "tree"));
    EXPECT_EQ(files.info(dir / "tree")->kind, FileKind::Missing);
    // remove_all on a missing tree also succeeds.
    EXPECT_TRUE(files.remove_all(dir / "tree"));
}

TEST_F(FileSystemStdTest, FollowsNoLinkInTheLastName) {
    test::write_text(dir / "target", "secret");
    std::error_code error;
    std::filesystem::create_symlink(dir / "target", dir / "link", error);
    if (error) GTEST_SKIP() << "this system makes no symbolic links here: " << error.message();

    EXPECT_EQ(files.info(dir / "link")->kind, FileKind::Symlink);
    // Opening, truncating or exclusively creating through the link all fail, so the target is
    // neither read nor emptied, as the last check on target confirms.
    EXPECT_FALSE(files.open_read(dir / "link"));
    EXPECT_FALSE(files.create(dir / "link", CreateMode::Truncate));
    EXPECT_FALSE(files.create(dir / "link", CreateMode::Exclusive));
    // remove deletes the link itself, not its target.
    ASSERT_TRUE(files.remove(dir / "link"));
    EXPECT_EQ(read(dir / "target"), "secret");
}

}  // namespace
}  // namespace wrenholm
