/*
 * Tests FileSystemWin against a temporary folder that each test gets anew, driving it through its
 * public calls and checking results with std::filesystem, plain streams or the adapter's own list
 * and read_small. The fixture's helpers record a failed call as a non-fatal expectation and still
 * return a value, so a case keeps going and reports every mismatch. The cases cover atomic
 * replacement, size limits, system error codes, piecewise writes and reads, metadata, renames,
 * removals, syncs, and how symbolic links are treated.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "platform/win/file_system_win.h"
#include "win_temp_dir.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;

class FileSystemWinTest : public ::testing::Test {
protected:
    // Sorts the listing so that a comparison with an expected vector does not depend on the order
    // the system returns entries in; a failed listing compares as empty.
    [[nodiscard]] std::vector<std::string> names(const fs::path& folder) {
        auto listed = files.list(folder);
        EXPECT_TRUE(listed) << listed.error().message;
        if (!listed) return {};
        std::sort(listed->begin(), listed->end());
        return *listed;
    }
    // The default limit is 1 << 20, that is 1,048,576 bytes. A missing file reads as success with
    // no value (the first case relies on it), so nullopt means either a missing file or a failure
    // already recorded.
    [[nodiscard]] std::optional<std::string> content(const fs::path& file, std::size_t limit = 1 << 20) {
        auto read = files.read_small(file, limit);
        EXPECT_TRUE(read) << read.error().message;
        return read ? *read : std::nullopt;
    }
    // Writes through a temporary std::ofstream rather than the adapter, so a case's setup does not
    // depend on the calls it tests; the stream closes at the end of the statement.
    void put(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

    // A symbolic link, when this system lets the test make one that works: Windows without developer
    // mode needs an administrator, and Wine 8 makes links that lead nowhere.
    bool link(const fs::path& name, const fs::path& target, bool folder) {
        DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
        if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
        // CreateSymbolicLinkW returns zero when the link cannot be made, for example without the
        // privilege.
        if (CreateSymbolicLinkW(name.c_str(), target.c_str(), flags) == 0) return false;
        const DWORD attributes = GetFileAttributesW(name.c_str());
        // Requiring the reparse-point attribute turns away a link that was made but does not
        // behave as one.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }

    // Each test owns its own folder and adapter; paths inside it are built with dir / name.
    test::WinTempDir dir;
    FileSystemWin files;
};

// Replacing twice and then with empty text must leave exactly the one name in the folder, so no
// temporary file may remain beside it.
TEST_F(FileSystemWinTest, WritesAtomicallyReplacesAndReadsBackUnderUnicodeNamesWithoutLeftovers) {
    const fs::path file = dir / path_from_utf8("导出文件.csv");
    EXPECT_EQ(content(file), std::nullopt);
    ASSERT_TRUE(files.write_atomically(file, "first"));
    ASSERT_TRUE(files.write_atomically(file, "second"));
    EXPECT_EQ(content(file), "second");
    ASSERT_TRUE(files.write_atomically(file, ""));
    EXPECT_EQ(content(file), "");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"导出文件.csv"});
}

// A 16-byte file passes a limit of 16 while 17 bytes fail it, so the limit is inclusive. A folder
// with a file's name is then refused by every call and left standing.
TEST_F(FileSystemWinTest, ReadSmallHoldsToItsLimitAndRefusesWhatIsNoFile) {
    const fs::path file = dir / "widget_image.txt";
    ASSERT_TRUE(files.write_atomically(file, std::string(16, 'a')));
    EXPECT_EQ(content(file, 16), std::string(16, 'a'));
    ASSERT_TRUE(files.write_atomically(file, std::string(17, 'a')));
    EXPECT_FALSE(files.read_small(file, 16));

    fs::create_directory(dir / "client-line.txt");
    EXPECT_FALSE(files.read_small(dir / "client-line.txt", 16));
    EXPECT_FALSE(files.open_read(dir / "client-line.txt"));
    EXPECT_FALSE(files.write_atomically(dir / "client-line.txt", "x"));
    EXPECT_FALSE(files.create(dir / "client-line.txt", CreateMode::Truncate));
    EXPECT_TRUE(fs::is_directory(dir / "client-line.txt"));
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"client-line.txt", "widget_image.txt"}));
}

// ERROR_PATH_NOT_FOUND is 3, and the message must carry that number as "(os error 3)".
TEST_F(FileSystemWinTest, FailuresCarryTheSystemCode) {
    const auto missing_folder = files.write_atomically(dir / "absent" / "state.json", "x");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().os_code, ERROR_PATH_NOT_FOUND);
    EXPECT_NE(missing_folder.error().message.find("(os error 3)"), std::string::npos);

    const auto missing_file = files.open_read(dir / "absent.txt");
    ASSERT_FALSE(missing_file);
    EXPECT_EQ(missing_file.error().os_code, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(files.list(dir / "absent"));
}

// After close, a second close still succeeds but a write fails.
TEST_F(FileSystemWinTest, CreatesWritesSyncsAndReadsInPieces) {
    const fs::path file = dir / "download.part";
    {
        auto writer = files.create(file, CreateMode::Exclusive);
        ASSERT_TRUE(writer) << writer.error().message;
        ASSERT_TRUE((*writer)->write("hello, "));
        ASSERT_TRUE((*writer)->write("world"));
        ASSERT_TRUE((*writer)->sync());
        ASSERT_TRUE((*writer)->close());
        EXPECT_TRUE((*writer)->close());
        EXPECT_FALSE((*writer)->write("more"));
    }
    // Exclusive creation fails once the name exists; Truncate below reuses it and empties it.
    EXPECT_FALSE(files.create(file, CreateMode::Exclusive));

    auto reader = files.open_read(file);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ((*reader)->size(), 12u);
    std::array<char, 5> piece{};
    std::string read;
    // With a 5-byte buffer the 12 bytes arrive as 5, 5 and 2, and a read of 0 marks the end.
    for (;;) {
        auto got = (*reader)->read(piece);
        ASSERT_TRUE(got);
        if (*got == 0) break;
        read.append(piece.data(), *got);
    }
    EXPECT_EQ(read, "hello, world");

    auto emptied = files.create(file, CreateMode::Truncate);
    ASSERT_TRUE(emptied);
    ASSERT_TRUE((*emptied)->write("new"));
    ASSERT_TRUE((*emptied)->close());
    EXPECT_EQ(content(file), "new");
}

TEST_F(FileSystemWinTest, InfoTellsKindsSizesAndIdentityThatARenameKeeps) {
    // A missing parent yields kind Missing, not an error.
    EXPECT_EQ(files.info(dir / "absent")->kind, FileKind::Missing);
    EXPECT_EQ(files.info(dir / "absent" / "deeper")->kind, FileKind::Missing);
    EXPECT_EQ(files.info(dir.path())->kind, FileKind::Directory);

    put(dir / "a.txt", "12345");
    const auto before = files.info(dir / "a.txt");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->kind, FileKind::Regular);
    EXPECT_EQ(before->size, 5u);
    // Some time after 2020 and before 2100, in nanoseconds since 1970.
    EXPECT_GT(before->modified_ns, 1'577'836'800'000'000'000);
    EXPECT_LT(before->modified_ns, 4'102'444'800'000'000'000);

    ASSERT_TRUE(files.rename(dir / "a.txt", dir / "b.txt"));
    const auto after = files.info(dir / "b.txt");
    ASSERT_TRUE(after);
    // The whole record, including size and modification time, must match after the rename.
    EXPECT_EQ(*after, *before);
}

// Rename replaces an existing file and an empty folder, but refuses a folder that has entries and
// leaves it unchanged.
TEST_F(FileSystemWinTest, RenamesOverFilesAndEmptyFoldersOnly) {
    put(dir / "new.json", "new");
    put(dir / "current.json", "old");
    ASSERT_TRUE(files.rename(dir / "new.json", dir / "current.json"));
    EXPECT_EQ(content(dir / "current.json"), "new");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"current.json"});

    ASSERT_TRUE(files.create_directories(dir / "staging" / "assets"));
    // create_directories succeeds again on a path that already exists.
    ASSERT_TRUE(files.create_directories(dir / "staging" / "assets"));
    ASSERT_TRUE(files.create_directories(dir / "current"));
    ASSERT_TRUE(files.rename(dir / "staging", dir / "current"));
    EXPECT_EQ(names(dir / "current"), std::vector<std::string>{"assets"});

    ASSERT_TRUE(files.create_directories(dir / "other"));
    EXPECT_FALSE(files.rename(dir / "other", dir / "current"));
    EXPECT_EQ(names(dir / "current"), std::vector<std::string>{"assets"});
    // It fails when a component of the path is a file.
    EXPECT_FALSE(files.create_directories(dir / "current.json" / "x"));
}

TEST_F(FileSystemWinTest, RemovesNamesAndTrees) {
    // Removing a name that does not exist counts as success for both calls.
    EXPECT_TRUE(files.remove(dir / "absent"));
    EXPECT_TRUE(files.remove_all(dir / "absent"));
    put(dir / "file", "x");
    ASSERT_TRUE(files.create_directories(dir / "empty"));
    ASSERT_TRUE(files.remove(dir / "file"));
    ASSERT_TRUE(files.remove(dir / "empty"));

    ASSERT_TRUE(files.create_directories(dir / "tree" / "a" / "b"));
    put(dir / "tree" / "a" / "b" / "leaf", "x");
    put(dir / "tree" / "top", "x");
    // remove refuses a folder with contents; remove_all takes the whole tree.
    EXPECT_FALSE(files.remove(dir / "tree"));
    ASSERT_TRUE(files.remove_all(dir / "tree"));
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{});
}

TEST_F(FileSystemWinTest, SyncsFoldersAndTheFileSystemAndNamesAMissingOne) {
    put(dir / "written.txt", "bytes");
    EXPECT_TRUE(files.sync_directory(dir.path()));
    EXPECT_TRUE(files.sync_file_system(dir / "written.txt"));
    EXPECT_TRUE(files.sync_file_system(dir.path()));
    const auto missing = files.sync_file_system(dir / "missing");
    ASSERT_FALSE(missing);
    // A missing path fails with ERROR_FILE_NOT_FOUND rather than being ignored.
    EXPECT_EQ(missing.error().os_code, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(files.sync_directory(dir / "missing"));
}

TEST_F(FileSystemWinTest, LinksAreNeverFollowed) {
    ASSERT_TRUE(files.create_directories(dir / "outside"));
    put(dir / "outside" / "secret.txt", "secret");
    ASSERT_TRUE(files.create_directories(dir / "tree"));
    // Either link failing skips the whole case, since each later check needs both.
    if (!link(dir / "tree" / "file-link", dir / "outside" / "secret.txt", false) ||
        !link(dir / "tree" / "folder-link", dir / "outside", true)) {
        GTEST_SKIP() << "this system makes no working symbolic links for the test";
    }
    const fs::path file_link = dir / "tree" / "file-link";
    EXPECT_EQ(files.info(file_link)->kind, FileKind::Symlink);
    EXPECT_EQ(files.info(dir / "tree" / "folder-link")->kind, FileKind::Symlink);
    const auto refused = files.read_small(file_link, 1024);
    ASSERT_FALSE(refused);
    // A link is refused with ErrorKind::refused rather than followed, so the target outside the
    // tree is never read.
    EXPECT_EQ(refused.error().kind, ErrorKind::refused);
    EXPECT_FALSE(files.open_read(file_link));
    EXPECT_FALSE(files.create(file_link, CreateMode::Truncate));
    EXPECT_FALSE(files.create(file_link, CreateMode::Exclusive));
    EXPECT_EQ(content(dir / "outside" / "secret.txt"), "secret");

    // A replacement takes the link's place and leaves its target alone.
    ASSERT_TRUE(files.write_atomically(file_link, "mine"));
    EXPECT_EQ(files.info(file_link)->kind, FileKind::Regular);
    EXPECT_EQ(content(dir / "outside" / "secret.txt"), "secret");

    // Removing the tree deletes the links themselves; the folder they point to keeps its file.
    ASSERT_TRUE(files.remove_all(dir / "tree"));
    EXPECT_EQ(names(dir / "outside"), std::vector<std::string>{"secret.txt"});
}

}  // namespace
}  // namespace wrenholm
