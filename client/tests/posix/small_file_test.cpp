/*
 * Tests the small-file helpers for reading, atomic writing and parent-folder creation. Each test
 * runs in a fresh folder made by mkdtemp and removed afterwards. Reads return a result that holds
 * an optional: the optional is empty for a missing file, and the result is an error for an
 * unreadable one. names() checks that no stray files are left beside the target.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix/small_file.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the buffer itself, so pattern names the created folder
        // only when the call does not return null.
        std::string pattern = (fs::temp_directory_path() / "wrenholm-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Lists only the folder's top level; after atomic writes it should hold the target file alone,
    // with no leftover temporary sibling.
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder)) result.push_back(entry.path().filename().string());
        return result;
    }

    fs::path folder;
};

// The content of a readable file; nothing when it is missing (an unreadable one fails the test).
std::optional<std::string> readable(const fs::path& file, std::size_t limit = kSmallFileLimit) {
    auto content = read_small_file(file, limit);
    EXPECT_TRUE(content) << content.error().message;
    return content ? *content : std::nullopt;
}

TEST_F(SettingsFileTest, WritesReplacesAndReadsBackWithoutLeavingTemporaryFiles) {
    const fs::path file = folder / "mini_pos.json";
    // A missing file is not an error: it reads as an empty optional.
    EXPECT_EQ(readable(file), std::optional<std::string>());

    ASSERT_TRUE(write_file_atomically(file, R"({"x":1,"y":2})"));
    ASSERT_TRUE(write_file_atomically(file, "edgeone"));
    EXPECT_EQ(readable(file), std::optional<std::string>("edgeone"));
    // Empty content is kept as an empty string, which differs from the missing file's nullopt.
    ASSERT_TRUE(write_file_atomically(file, ""));
    EXPECT_EQ(readable(file), std::optional<std::string>(""));
    EXPECT_EQ(names(), std::vector<std::string>{"mini_pos.json"});
}

TEST_F(SettingsFileTest, AFileOverTheLimitIsUnreadable) {
    const fs::path file = folder / "widget_image.txt";
    ASSERT_TRUE(write_file_atomically(file, std::string(16, 'a')));
    // The limit is inclusive: 16 bytes read under a limit of 16, while 17 fail.
    EXPECT_EQ(readable(file, 16), std::optional<std::string>(std::string(16, 'a')));
    ASSERT_TRUE(write_file_atomically(file, std::string(17, 'a')));
    EXPECT_FALSE(read_small_file(file, 16));

    ASSERT_TRUE(write_file_atomically(file, std::string(kSmallFileLimit + 1, 'b')));
    EXPECT_FALSE(read_small_file(file));
}

TEST_F(SettingsFileTest, FailuresCarryTheSystemTextAndKeepTheOldContent) {
    const auto missing_folder = write_file_atomically(folder / "absent" / "client-line.txt", "edgeone");
    ASSERT_FALSE(missing_folder);
    // Messages pair the system's text with "(os error N)", where N is errno; 2 here.
    EXPECT_EQ(missing_folder.error().message, "No such file or directory (os error 2)");

    // A folder standing where the file should be is neither read nor replaced.
    fs::create_directory(folder / "client-line.txt");
    EXPECT_FALSE(read_small_file(folder / "client-line.txt"));
    EXPECT_FALSE(write_file_atomically(folder / "client-line.txt", "edgeone"));
    EXPECT_TRUE(fs::is_directory(folder / "client-line.txt"));
    EXPECT_EQ(names(), std::vector<std::string>{"client-line.txt"});
}

TEST_F(SettingsFileTest, CreatesTheParentFolderWithItsParents) {
    const fs::path file = folder / "a" / "b" / "widget_image.txt";
    ASSERT_TRUE(create_parent_folder(file));
    // A second call on folders that already exist still succeeds.
    ASSERT_TRUE(create_parent_folder(file));
    EXPECT_TRUE(fs::is_directory(folder / "a" / "b"));

    ASSERT_TRUE(write_file_atomically(folder / "plain", "x"));
    // "plain" is a regular file, so no folder can be made under it.
    const auto blocked = create_parent_folder(folder / "plain" / "widget_image.txt");
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().message.find("(os error "), std::string::npos);
}

}  // namespace
}  // namespace wrenholm
