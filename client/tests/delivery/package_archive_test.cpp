/*
 * Tests PackageArchive, a ZIP reader over bytes held in memory, against archives built byte by
 * byte with forge_zip. open() finds the central directory and checks each entry's Unicode Path
 * field, so one bad field refuses the whole archive. entry(i) then refuses encrypted entries or
 * unreadable methods one at a time. read() fills a caller's buffer and checks the CRC-32 and the
 * declared size as content comes out. Names are decoded from code page 437 unless the UTF-8 flag
 * or a valid Unicode Path field says otherwise, and one test checks that table against libzip's.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <string>
#include <vector>

#include "delivery/package_archive.h"
#include "delivery/zip_forge.h"

namespace wrenholm {
namespace {

using testing::ForgedEntry;
using testing::forge_zip;
using testing::unicode_path_field;

// The whole content of an entry, or the reader's error.
Result<std::string> content_of(PackageEntry& entry, std::size_t piece = 8192) {
    std::string content;
    std::string buffer(piece, '\0');
    for (;;) {
        // read() returns the count of bytes it placed, 0 once the entry is done, or an error. The
        // loop stops at the first error, so a CRC or size failure found on the last piece still
        // fails the whole content.
        auto got = entry.read(buffer);
        if (!got) return fail(got.error());
        if (*got == 0) return content;
        content.append(buffer.data(), *got);
    }
}

std::string field_of_version(char version, std::string field) {
    // Byte 4 of a Unicode Path extra field is its version, after the two-byte ID and the two-byte
    // size. at() throws instead of writing past a field shorter than five bytes.
    field.at(4) = version;
    return field;
}

Result<PackageEntry> only_entry(PackageArchive& archive) {
    // EXPECT rather than ASSERT, because gtest's ASSERT only works in functions that return void.
    // A wrong count is reported and entry(0) is still tried.
    EXPECT_EQ(archive.entry_count(), 1u);
    return archive.entry(0);
}

TEST(PackageArchive, ReadsStoredAndDeflatedEntriesInIndexOrder) {
    const std::string big(100000, 'q');
    const std::string bytes = forge_zip({
        {.name = "a.txt", .content = "hello"},
        {.name = "d/", .content = ""},
        {.name = "w\\", .content = ""},
        {.name = "d/big.js", .content = big, .deflate = true},
    });
    auto archive = PackageArchive::open(bytes);
    ASSERT_TRUE(archive.has_value()) << archive.error().message;
    ASSERT_EQ(archive->entry_count(), 4u);
    struct Expected {
        std::string name;
        bool directory;
        std::string content;
    };
    // A trailing backslash marks a folder just as a trailing slash does. Folders report a declared
    // size of 0 and read as empty.
    const std::vector<Expected> expected = {
        {"a.txt", false, "hello"}, {"d/", true, ""}, {"w\\", true, ""}, {"d/big.js", false, big}};
    for (std::uint64_t i = 0; i < expected.size(); ++i) {
        auto entry = archive->entry(i);
        ASSERT_TRUE(entry.has_value()) << entry.error().message;
        EXPECT_EQ(entry->name(), expected[i].name);
        EXPECT_EQ(entry->is_directory(), expected[i].directory);
        EXPECT_EQ(entry->declared_size(), expected[i].content.size());
        // A 7-byte buffer splits the content at odd places. "hello" comes back in one 5-byte read,
        // and big takes 14286 reads, 14285 full ones and a 5-byte tail, before the final 0.
        auto content = content_of(*entry, 7);
        ASSERT_TRUE(content.has_value()) << content.error().message;
        EXPECT_EQ(*content, expected[i].content);
    }
}

TEST(PackageArchive, DecodesNamesByTheirFlagOrTheUnicodePathField) {
    struct Case {
        ForgedEntry entry;
        std::string name;
    };
    // 0x800 is the ZIP flag saying the stored name is UTF-8. Under it, a cut-off UTF-8 sequence
    // becomes U+FFFD. A valid Unicode Path field wins over both the stored bytes and the flag.
    const std::vector<Case> cases = {
        {{.name = "caf\x82.txt", .content = "x"}, "café.txt"},
        // Without the flag, UTF-8 bytes are code page 437 all the same.
        {{.name = "caf\xC3\xA9.txt", .content = "x"}, "caf├⌐.txt"},
        {{.name = "caf\xC3\xA9.txt", .content = "x", .flags = 0x800}, "café.txt"},
        {{.name = "a\x01.txt", .content = "x"}, "a\x01.txt"},
        {{.name = "a\x01\xE9.txt", .content = "x"}, "a\x01Θ.txt"},
        // Control characters and NUL stay as stored, flagged or not, for the path rule to judge.
        {{.name = "a\x01\x1F.txt", .content = "x", .flags = 0x800}, "a\x01\x1F.txt"},
        {{.name = std::string("a\0b.txt", 7), .content = "x"}, std::string("a\0b.txt", 7)},
        {{.name = std::string("a\0b.txt", 7), .content = "x", .flags = 0x800}, std::string("a\0b.txt", 7)},
        {{.name = "caf\xC3.txt", .content = "x", .flags = 0x800}, "caf\uFFFD.txt"},
        {{.name = "abc.txt", .content = "x", .extra = unicode_path_field("abc.txt", "\x01猫.txt")}, "\x01猫.txt"},
        {{.name = "abc.txt", .content = "x", .extra = unicode_path_field("abc.txt", "猫.txt")}, "猫.txt"},
        {{.name = "\x82.txt", .content = "x", .extra = unicode_path_field("\x82.txt", "é/猫.txt")}, "é/猫.txt"},
        // A field of a version not known is not read, whatever it holds.
        {{.name = "\x82.txt", .content = "x", .extra = field_of_version(2, unicode_path_field("\x82.txt", "猫", true))},
         "é.txt"},
    };
    // The version 2 case carries the same true third argument that makes open() refuse in the next
    // test, yet here the archive opens and the name comes from code page 437. So a field of
    // unknown version is skipped before any check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = forge_zip({c.entry});
        auto archive = PackageArchive::open(bytes);
        ASSERT_TRUE(archive.has_value()) << archive.error().message;
        auto entry = only_entry(*archive);
        ASSERT_TRUE(entry.has_value()) << entry.error().message;
        EXPECT_EQ(entry->name(), c.name);
    }
}

TEST(PackageArchive, CodePage437MatchesLibzipsTableAboveAscii) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string name = "n" + std::string(1, static_cast<char>(byte));
        const std::string bytes = forge_zip({{.name = name, .content = ""}});
        zip_error_t error;
        zip_error_init(&error);
        // With freep 0, libzip leaves the bytes alone. On success zip_open_from_source takes the
        // source, so zip_discard frees it along with the archive.
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(cp437_to_utf8(name), zip_get_name(archive, 0, ZIP_FL_ENC_STRICT)) << byte;
        zip_discard(archive);
        zip_error_fini(&error);
    }
}

TEST(PackageArchive, RefusesArchivesThatCannotBeOpened) {
    struct Case {
        std::string bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "invalid Zip archive: Not a zip archive"},
        {"not a zip archive at all", "invalid Zip archive: Not a zip archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto archive = PackageArchive::open(c.bytes);
        ASSERT_FALSE(archive.has_value());
        EXPECT_EQ(archive.error().message, c.error);
    }
    // A Unicode Path field written for another name: which of the two names the archive means cannot
    // be told, wherever the entry stands.
    const std::string mismatch = "invalid Zip archive: Unicode Path extra field does not match the entry's name";
    // The second case puts the mismatch on the second entry and the third on a folder, so open()
    // checks every entry's field, of any kind.
    const std::vector<Case> unicode_cases = {
        {forge_zip({{.name = "\x82.txt", .content = "x", .extra = unicode_path_field("\x82.txt", "猫.txt", true)}}),
         mismatch},
        {forge_zip({{.name = "a.txt", .content = "x"},
                    {.name = "b.txt", .content = "y", .extra = unicode_path_field("a.txt", "b.txt")}}),
         mismatch},
        {forge_zip({{.name = "d/", .content = "", .extra = unicode_path_field("d/", "e/", true)}}), mismatch},
        // Behind a field of another kind.
        {forge_zip({{.name = "a.txt", .content = "x",
                     .extra = std::string("\x55\x54\x01\x00\x00", 5) + unicode_path_field("b.txt", "a.txt")}}),
         mismatch},
        {forge_zip({{.name = "a.txt", .content = "x", .extra = std::string("\x75\x70\x03\x00\x01\x00\x00", 7)}}),
         "invalid Zip archive: Unicode Path extra field too short"},
    };
    for (const Case& c : unicode_cases) {
        SCOPED_TRACE(c.error);
        auto archive = PackageArchive::open(c.bytes);
        ASSERT_FALSE(archive.has_value());
        EXPECT_EQ(archive.error().message, c.error);
    }
    // 40 bytes cannot reach past the entry's 30-byte local header, 5-byte name and 5 bytes of
    // data, so no directory or end record is left. Only the category prefix is pinned.
    auto truncated = PackageArchive::open(forge_zip({{.name = "a.txt", .content = "hello"}}).substr(0, 40));
    ASSERT_FALSE(truncated.has_value());
    EXPECT_TRUE(truncated.error().message.starts_with("invalid Zip archive: ")) << truncated.error().message;
}

// The directory is found where archives put it: behind the data, through ZIP64 end records when the
// count does not fit, with a comment after the end record.
TEST(PackageArchive, FindsTheDirectoryInEveryForm) {
    std::vector<ForgedEntry> many;
    // 0x10001 folders plus last.txt make 65538 entries. That is more than the 65535 a classic end
    // record's 16-bit count holds, so the count has to come from the ZIP64 records.
    for (int i = 0; i < 0x10001; ++i) many.push_back({.name = "d" + std::to_string(i) + "/", .content = ""});
    many.push_back({.name = "last.txt", .content = "end", .flags = 0x800});
    std::string commented = forge_zip({{.name = "a.txt", .content = "x"}});
    // A comment that starts like an end record of its own.
    const std::string comment = "PK\x05\x06" + std::string(20, '\xFF');
    // Writes 24, the comment's size, into the low byte of the end record's comment-length field,
    // its last two bytes, so the appended bytes read as the archive comment. The reader must not
    // take the comment's own signature for the real record.
    commented[commented.size() - 2] = static_cast<char>(comment.size());
    commented += comment;
    struct Case {
        std::string bytes;
        std::uint64_t count;
        std::string last_name;
    };
    const std::vector<Case> cases = {{forge_zip(many), many.size(), "last.txt"}, {commented, 1, "a.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_name);
        auto archive = PackageArchive::open(c.bytes);
        ASSERT_TRUE(archive.has_value()) << archive.error().message;
        ASSERT_EQ(archive->entry_count(), c.count);
        auto last = archive->entry(c.count - 1);
        ASSERT_TRUE(last.has_value()) << last.error().message;
        EXPECT_EQ(last->name(), c.last_name);
    }
}

TEST(PackageArchive, RefusesEntriesItCannotRead) {
    struct Case {
        ForgedEntry entry;
        std::string error;
    };
    // open() succeeds in every case. The refusal comes only when entry(0) is asked for, and flag
    // bit 0 marks an encrypted entry.
    const std::vector<Case> cases = {
        {{.name = "a.txt", .content = "hello", .flags = 1}, "unsupported Zip archive: Password required to decrypt file"},
        {{.name = "a.txt", .content = "hello", .method = 12}, "unsupported Zip archive: Compression method not supported"},
        {{.name = "a.txt", .content = "hello", .method = 14}, "unsupported Zip archive: Compression method not supported"},
        // Encryption is named first when both hold.
        {{.name = "a.txt", .content = "hello", .method = 14, .flags = 1},
         "unsupported Zip archive: Password required to decrypt file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string bytes = forge_zip({c.entry});
        auto archive = PackageArchive::open(bytes);
        ASSERT_TRUE(archive.has_value()) << archive.error().message;
        auto entry = only_entry(*archive);
        ASSERT_FALSE(entry.has_value());
        EXPECT_EQ(entry.error().message, c.error);
    }
}

TEST(PackageArchive, ContentIsCheckedAgainstItsCrcAndItsDeclaredSize) {
    struct Case {
        ForgedEntry entry;
        std::string error;
    };
    const std::string big(100000, 'q');
    // crc = 1 stores a wrong CRC-32, and declared_size overrides the headers' size. Each error
    // comes only from read(). The empty entries still fail, so the check here does not rest on
    // libzip's alone. Content shorter than declared, 5 bytes against 50, gets the inconsistency
    // error instead.
    const std::vector<Case> cases = {
        {{.name = "a.txt", .content = "hello", .crc = 1}, "Invalid checksum"},
        {{.name = "a.txt", .content = "hello", .deflate = true, .crc = 1}, "Invalid checksum"},
        // libzip checks no CRC-32 for an empty entry.
        {{.name = "a.txt", .content = "", .crc = 1}, "Invalid checksum"},
        {{.name = "a.txt", .content = "", .deflate = true, .crc = 1}, "Invalid checksum"},
        {{.name = "a.txt", .content = "hello world", .declared_size = 3},
         "invalid Zip archive: entry holds more than its declared size"},
        {{.name = "a.txt", .content = big, .deflate = true, .declared_size = 3},
         "invalid Zip archive: entry holds more than its declared size"},
        {{.name = "a.txt", .content = big, .deflate = true, .declared_size = 0},
         "invalid Zip archive: entry holds more than its declared size"},
        {{.name = "a.txt", .content = "hello", .declared_size = 50}, "invalid Zip archive: Zip archive inconsistent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string bytes = forge_zip({c.entry});
        auto archive = PackageArchive::open(bytes);
        ASSERT_TRUE(archive.has_value()) << archive.error().message;
        auto entry = only_entry(*archive);
        ASSERT_TRUE(entry.has_value()) << entry.error().message;
        auto content = content_of(*entry);
        ASSERT_FALSE(content.has_value());
        EXPECT_EQ(content.error().message, c.error);
    }
}

TEST(PackageArchive, DeclaredSizesBeyondFourGibibytesAreReadFromZip64Fields) {
    // ~0ull is 2^64−1, beyond the 32-bit size fields, so it can only be read from the ZIP64 field.
    // The 5 real bytes are never read.
    const std::string bytes = forge_zip({{.name = "a.txt", .content = "hello", .declared_size = ~0ull}});
    auto archive = PackageArchive::open(bytes);
    ASSERT_TRUE(archive.has_value()) << archive.error().message;
    auto entry = only_entry(*archive);
    ASSERT_TRUE(entry.has_value()) << entry.error().message;
    EXPECT_EQ(entry->declared_size(), ~0ull);
}

}  // namespace
}  // namespace wrenholm
