/*
 * Tests the two steps of installing an update package. extract_update_package writes the file
 * entries of a ZIP into a staging folder and returns an ExtractionRecord pairing each written path
 * with the SHA-256 of what was written. verify_staged_package takes that folder and record and
 * checks overlay-manifest.json against the expected version and base version and against the
 * record, returning the PackageManifest. All disk work goes through the fixture's files object,
 * whose log shows the order of operations and whose recorder can be made to fail. Each failure is
 * one message: a fixed text with the offending name, or the reader's or system's own text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/sha256.h"
#include "delivery/overlay_fixture.h"
#include "delivery/package_extraction.h"
#include "delivery/zip_forge.h"

namespace wrenholm {
namespace {

using testing::ForgedEntry;
using testing::forge_zip;
using testing::OverlayFixture;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Deflated, so every file written this way goes through inflation on its way to disk.
ForgedEntry file_entry(std::string name, std::string content) {
    return {.name = std::move(name), .content = std::move(content), .deflate = true};
}

// Builds a manifest with base version "3.0.10", which install() expects, listing each path with
// the SHA-256 of the given content. Paths go through the JSON writer, so NUL and control
// characters stay valid JSON. deleted is raw JSON text inserted as it stands.
std::string manifest_json(const std::vector<std::pair<std::string, std::string>>& files,
                          const std::string& deleted = "[]", const std::string& version = "8") {
    std::string listed;
    for (const auto& [path, content] : files) {
        if (!listed.empty()) listed += ",";
        listed += R"({"path":)" + to_json_compact(Json(path)) + R"(,"sha256":")" + sha256_hex(content) + R"("})";
    }
    return R"({"version":")" + version + R"(","base_version":"3.0.10","deleted":)" + deleted + R"(,"files":[)" +
           listed + "]}";
}

class ExtractionTest : public OverlayFixture {
protected:
    void SetUp() override {
        OverlayFixture::SetUp();
        // Every test starts from an existing, empty staging folder. Tests that extract more than
        // once recreate it, so files from an earlier run cannot satisfy a later check.
        fs::create_directories(staging());
    }
    [[nodiscard]] fs::path staging() const { return root() / "staging"; }

    Result<ExtractionRecord> extract(const std::vector<ForgedEntry>& entries) {
        return extract_update_package(files, forge_zip(entries), staging());
    }
    // Extraction and verification as the update job runs them; the first error text, or "".
    std::string install(const std::vector<ForgedEntry>& entries, const std::string& version = "8") {
        auto record = extract(entries);
        if (!record) return record.error().message;
        // The base version is fixed to match manifest_json's, so only the version argument varies
        // between cases.
        auto manifest = verify_staged_package(files, staging(), version, "3.0.10", std::move(*record));
        if (!manifest) return manifest.error().message;
        return "";
    }
};

TEST_F(ExtractionTest, WritesEveryFileAndRecordsWhatLandedOnDisk) {
    const std::string big(300000, 'b');
    auto record = extract({
        file_entry("index.html", "<p>"),
        {.name = "games/", .content = ""},
        {.name = "../", .content = ""},
        {.name = "weird\\", .content = ""},
        file_entry("games/a/big.js", big),
        {.name = "overlay-manifest.json", .content = manifest_json({})},
        file_entry("games/overlay-manifest.json", "inner"),
        {.name = "empty.txt", .content = ""},
    });
    ASSERT_TRUE(record.has_value()) << record.error().message;
    // Only files are recorded. Folder entries, even "../" and "weird\\", write nothing and are not
    // refused. The top-level overlay-manifest.json is written but left out, while the copy under
    // games/ is an ordinary file. The empty file is recorded with the digest of no bytes.
    EXPECT_EQ(*record, (ExtractionRecord{{"index.html", sha256_hex("<p>")},
                                         {"games/a/big.js", sha256_hex(big)},
                                         {"games/overlay-manifest.json", sha256_hex("inner")},
                                         {"empty.txt", sha256_hex("")}}));
    EXPECT_EQ(read_file(staging() / "games" / "a" / "big.js"), big);
    EXPECT_EQ(read_file(staging() / "overlay-manifest.json"), manifest_json({}));
    EXPECT_FALSE(fs::exists(root() / ".."/ "weird\\"));
    // Every file is closed, and the whole file system synced once, after the last file and before
    // the folder can be swapped in.
    const auto log = files.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "fs.close staging/games/a/big.js"), log.end());
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.starts_with("fs.sync"); }), 1);
    EXPECT_EQ(log.back(), "fs.sync_file_system staging");
}

TEST_F(ExtractionTest, CountsEntriesFoldersIncluded) {
    // Folder entries count as entries but write nothing, which keeps this quick.
    std::vector<ForgedEntry> entries;
    // 10 files plus 3990 folders make 4000 entries, which is accepted. Adding one more folder as
    // the 4001st entry is refused.
    for (int i = 0; i < 10; ++i) entries.push_back({.name = "f/" + std::to_string(i), .content = "x"});
    for (int i = 10; i < 4000; ++i) entries.push_back({.name = "d" + std::to_string(i) + "/", .content = ""});
    auto record = extract(entries);
    ASSERT_TRUE(record.has_value()) << record.error().message;
    EXPECT_EQ(record->size(), 10u);

    fs::remove_all(staging());
    fs::create_directories(staging());
    entries.push_back({.name = "one-too-many/", .content = ""});
    auto refused = extract(entries);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "更新包文件数量超限");
    // The count is judged before anything is written: the ten files of the refused archive never
    // reach the disk.
    EXPECT_TRUE(fs::is_empty(staging()));
}

TEST_F(ExtractionTest, LimitsTheDeclaredSizesAtTheEntryThatCrossesIt) {
    // 128 MiB, 128 × 1024 × 1024 bytes.
    constexpr std::uint64_t limit = 134217728;
    // Declared sizes are what counts; the content of a forged entry may be shorter, so the check
    // must come before the entry is read.
    auto exact = extract({{.name = "a.js", .content = "a", .declared_size = 1},
                          {.name = "big/", .content = "", .declared_size = 5},
                          {.name = "b.js", .content = std::string(1000, 'b'), .deflate = true, .declared_size = limit - 1}});
    // The files' declared sizes total 1 + (limit − 1) = limit, and the folder's declared 5 is not
    // counted, so a total equal to the limit passes.
    ASSERT_TRUE(exact.has_value()) << exact.error().message;
    EXPECT_EQ(exact->size(), 2u);

    fs::remove_all(staging());
    fs::create_directories(staging());
    // 1 + limit is one byte over. The refusal comes at b.js, after a.js has already been written.
    auto over = extract({{.name = "a.js", .content = "a"},
                         {.name = "b.js", .content = "b", .declared_size = limit}});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message, "更新包解压大小超限");
    EXPECT_EQ(read_file(staging() / "a.js"), "a");
    EXPECT_FALSE(fs::exists(staging() / "b.js"));

    fs::remove_all(staging());
    fs::create_directories(staging());
    // 1 + (2^64 − 1) wraps to 0 in 64-bit unsigned arithmetic. It is still refused, so the running
    // sum is kept from wrapping under the limit.
    auto overflow = extract({{.name = "a.js", .content = "a"},
                             {.name = "b.js", .content = "b", .declared_size = ~0ull}});
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error().message, "更新包解压大小超限");
}

TEST_F(ExtractionTest, AnArchiveCannotProduceMoreThanItDeclares) {
    // Deflate turns 64 MiB of zeros into a few kilobytes; declared as 10 bytes, the entry stops there.
    auto record = extract({{.name = "bomb.bin", .content = std::string(64 << 20, '\0'), .deflate = true, .declared_size = 10}});
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().message, "invalid Zip archive: entry holds more than its declared size");
    EXPECT_LE(fs::file_size(staging() / "bomb.bin"), 10u);
}

TEST_F(ExtractionTest, WritesOnlyRegularFilesWhateverTheEntrySays) {
    write_file(top / "outside.txt", "untouched");
    // The external attribute values on these entries do not change what is written. Each becomes a
    // regular file holding the entry's content, so "link" holds its target as text and nothing
    // outside the staging folder is reached.
    auto record = extract({{.name = "link", .content = "../../outside.txt", .external_attributes = 0xA1FF0000u},
                           {.name = "device", .content = "", .external_attributes = 0x21B60000u}});
    ASSERT_TRUE(record.has_value()) << record.error().message;
    EXPECT_EQ(fs::symlink_status(staging() / "link").type(), fs::file_type::regular);
    EXPECT_EQ(read_file(staging() / "link"), "../../outside.txt");
    EXPECT_EQ(fs::symlink_status(staging() / "device").type(), fs::file_type::regular);
    EXPECT_EQ(read_file(top / "outside.txt"), "untouched");
}

TEST_F(ExtractionTest, RefusesBadNamesWithTheNameAsGiven) {
    struct Case {
        std::string name;
        std::string error;
    };
    // Each name is refused with and without the UTF-8 flag, and the message repeats the name as
    // stored, NUL included. For the empty name, nothing follows the colon and space.
    const std::vector<Case> cases = {
        {"", "更新包含非法路径: "},
        {"/etc/passwd", "更新包含非法路径: /etc/passwd"},
        {"../x.js", "更新包含非法路径: ../x.js"},
        {"a/./b.js", "更新包含非法路径: a/./b.js"},
        {"a//b.js", "更新包含非法路径: a//b.js"},
        {"a\\b.js", "更新包含非法路径: a\\b.js"},
        {"C:x.js", "更新包含非法路径: C:x.js"},
        {"100%.js", "更新包含非法路径: 100%.js"},
        {"..", "更新包含非法路径: .."},
        // Judged from the stored bytes, whichever way the name is flagged.
        {std::string("a\0b.js", 6), "更新包含非法路径: " + std::string("a\0b.js", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{0x800}}) {
            ForgedEntry entry = file_entry(c.name, "x");
            entry.flags = flags;
            auto record = extract({entry});
            ASSERT_FALSE(record.has_value());
            EXPECT_EQ(record.error().message, c.error);
        }
    }
    // Staging is never cleared between cases, so this empty folder shows that none of the twenty
    // refused runs wrote anything.
    EXPECT_TRUE(fs::is_empty(staging()));
}

// A NUL in a stored name must not turn into another name on the way (libzip hands it out as a
// space), and control characters other than NUL are ordinary name characters, flagged or not.
TEST_F(ExtractionTest, NamesAreTheStoredBytes) {
    const std::string nul_name("a\0b.txt", 7);
    // The manifest lists "a b.txt", the name the entry would get if its NUL became a space, so
    // such a change would let the package verify. Instead extraction refuses the stored name.
    EXPECT_EQ(install({file_entry(nul_name, "x"),
                       {.name = "overlay-manifest.json", .content = manifest_json({{"a b.txt", "x"}})}}),
              "更新包含非法路径: " + nul_name);
    for (const std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{0x800}}) {
        for (const std::string name : {"a\x01.txt", "a\x1F.txt", "a\t\x7F.txt"}) {
            SCOPED_TRACE(::testing::PrintToString(name) + " flags " + std::to_string(flags));
            fs::remove_all(staging());
            fs::create_directories(staging());
            ForgedEntry entry = file_entry(name, "x");
            entry.flags = flags;
#if defined(_WIN32)
            // Windows keeps control characters out of names: what the package's rule lets through, the
            // disk still refuses, and the install ends with the system's word for it.
            EXPECT_NE(install({entry, {.name = "overlay-manifest.json", .content = manifest_json({{name, "x"}})}}), "");
            continue;
#endif
            // Elsewhere, the control characters pass both the path rule and the disk, and the file
            // lands under exactly the stored bytes.
            EXPECT_EQ(install({entry, {.name = "overlay-manifest.json", .content = manifest_json({{name, "x"}})}}), "");
            EXPECT_EQ(read_file(staging() / name), "x");
        }
    }
}

TEST_F(ExtractionTest, ReaderFailuresCarryTheirSentence) {
    struct Case {
        std::string package;
        std::string error;
    };
    // Open failures and entry failures carry different fixed prefixes before the reader's text. A
    // checksum failure keeps its bare text, even for empty content.
    const std::vector<Case> cases = {
        {"PK\x03\x04 broken", "更新包无法打开: invalid Zip archive: Not a zip archive"},
        {forge_zip({{.name = "a.js", .content = "x", .flags = 1}}),
         "更新包读取失败: unsupported Zip archive: Password required to decrypt file"},
        {forge_zip({{.name = "a.js", .content = "x", .method = 12}}),
         "更新包读取失败: unsupported Zip archive: Compression method not supported"},
        {forge_zip({{.name = "a.js", .content = "hello", .deflate = true, .crc = 7}}), "Invalid checksum"},
        {forge_zip({{.name = "a.js", .content = "", .crc = 7}}), "Invalid checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto record = extract_update_package(files, c.package, staging());
        ASSERT_FALSE(record.has_value());
        EXPECT_EQ(record.error().message, c.error);
    }
}

// A name that cannot be told refuses the archive before its first entry is written.
TEST_F(ExtractionTest, AMismatchedUnicodePathFieldRefusesTheWholeArchive) {
    // a.js comes first and is valid, yet it is not written: the field on b.js is checked when the
    // archive is opened, before any entry is extracted.
    auto record = extract({file_entry("a.js", "x"),
                           {.name = "b.js", .content = "y", .extra = testing::unicode_path_field("b.js", "c.js", true)}});
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().message,
              "更新包无法打开: invalid Zip archive: Unicode Path extra field does not match the entry's name");
    EXPECT_FALSE(fs::exists(staging() / "a.js"));
}

TEST_F(ExtractionTest, FileSystemFailuresAreTheirOwnText) {
    // A regular file at staging/games blocks the games folder, and the system's error text is
    // passed on, ending in "(os error N)".
    write_file(staging() / "games", "a file where a folder should be");
    auto record = extract({file_entry("games/a.js", "x")});
    ASSERT_FALSE(record.has_value());
    EXPECT_TRUE(record.error().message.ends_with(")")) << record.error().message;
    EXPECT_NE(record.error().message.find("(os error"), std::string::npos) << record.error().message;

    // Nothing counts as unpacked until it is durable.
    fs::remove_all(staging());
    fs::create_directories(staging());
    // The next fs.sync_file_system reports this error. Extraction returns it unchanged instead of
    // a record.
    recorder.fail("fs.sync_file_system", "Input/output error (os error 5)");
    auto unsynced = extract({file_entry("a.js", "x")});
    ASSERT_FALSE(unsynced.has_value());
    EXPECT_EQ(unsynced.error().message, "Input/output error (os error 5)");
}

TEST_F(ExtractionTest, VerificationChecksInItsOrder) {
    const std::pair<std::string, std::string> a{"a.js", "aaa"};
    const std::pair<std::string, std::string> b{"sub/b.js", "bbb"};
    // Puts the manifest first in the archive, ahead of the entries it describes.
    const auto with_manifest = [](std::string manifest, std::vector<ForgedEntry> entries) {
        entries.insert(entries.begin(), ForgedEntry{.name = "overlay-manifest.json", .content = std::move(manifest)});
        return entries;
    };
    struct Case {
        std::string name;
        std::vector<ForgedEntry> entries;
        std::string error;  // "" passes
    };
    // Order of checks. A top-level manifest must exist and be UTF-8, else it counts as missing.
    // Then it must parse, then match version and base version, then change something; deleted
    // paths alone count and may repeat. Then deleted and listed paths are checked, then files
    // present (a folder is not a file), then digests regardless of case, then unlisted files. A
    // path listed twice fails as a digest error. A file given twice in the archive is a duplicate,
    // even the manifest whose second copy would not parse.
    const std::vector<Case> cases = {
        {"a valid package", with_manifest(manifest_json({a, b}), {file_entry("a.js", "aaa"), file_entry("sub/b.js", "bbb")}), ""},
        {"only removals", with_manifest(manifest_json({}, R"(["old.js","old.js","a.js"])"), {}), ""},
        {"upper-case digest",
         with_manifest(R"({"version":"8","base_version":"3.0.10","files":[{"path":"a.js","sha256":")" +
                           testing::lowercase_to_upper(sha256_hex("aaa")) + R"("}]})",
                       {file_entry("a.js", "aaa")}),
         ""},
        {"no manifest", {file_entry("a.js", "aaa")}, "更新包缺少清单"},
        {"manifest only in a sub-folder", {file_entry("sub/overlay-manifest.json", manifest_json({a}))}, "更新包缺少清单"},
        {"manifest not UTF-8", with_manifest("{\"version\":\"\xFF\"}", {}), "更新包缺少清单"},
        {"manifest not JSON", with_manifest("{", {}), "更新包清单无法解析"},
        {"manifest with deleted null", with_manifest(R"({"version":"8","base_version":"3.0.10","deleted":null})", {}),
         "更新包清单无法解析"},
        {"other version", with_manifest(manifest_json({a}, "[]", "9"), {file_entry("a.js", "aaa")}), "更新包版本不一致"},
        {"other base", with_manifest(R"({"version":"8","base_version":"3.0.9","deleted":["x"]})", {}), "更新包基线版本不一致"},
        {"no change", with_manifest(R"({"version":"8","base_version":"3.0.10"})", {}), "更新包没有任何变化"},
        {"bad removed path", with_manifest(manifest_json({a}, R"(["ok.js","../x.js"])"), {file_entry("a.js", "aaa")}),
         "更新包含非法删除路径: ../x.js"},
        {"bad file path", with_manifest(R"({"version":"8","base_version":"3.0.10","files":[{"path":"/a.js","sha256":"00"}]})", {}),
         "更新包含非法路径: /a.js"},
        {"missing file", with_manifest(manifest_json({a, b}), {file_entry("a.js", "aaa")}), "更新包缺少文件: sub/b.js"},
        {"a folder is no file", with_manifest(manifest_json({{"sub", "x"}}), {file_entry("sub/b.js", "bbb")}),
         "更新包缺少文件: sub"},
        {"wrong digest", with_manifest(manifest_json({{"a.js", "zzz"}}), {file_entry("a.js", "aaa")}),
         "更新包文件校验失败: a.js"},
        {"the manifest listed as a file", with_manifest(manifest_json({{"overlay-manifest.json", "x"}}), {}),
         "更新包文件校验失败: overlay-manifest.json"},
        {"a path listed twice", with_manifest(manifest_json({a, a}), {file_entry("a.js", "aaa")}), "更新包文件校验失败: a.js"},
        {"a file not listed", with_manifest(manifest_json({a}), {file_entry("a.js", "aaa"), file_entry("extra.js", "e")}),
         "更新包含清单外的文件"},
        {"missing reported before extra",
         with_manifest(manifest_json({a, b}), {file_entry("a.js", "aaa"), file_entry("extra.js", "e")}),
         "更新包缺少文件: sub/b.js"},
        {"a file given twice", with_manifest(manifest_json({{"a.js", "old"}, {"a.js", "new"}}), {file_entry("a.js", "old"), file_entry("a.js", "new")}),
         "更新包含重复文件: a.js"},
        {"the manifest given twice",
         with_manifest(manifest_json({a}), {file_entry("a.js", "aaa"), {.name = "overlay-manifest.json", .content = "{"}}),
         "更新包含重复文件: overlay-manifest.json"},
        {"a name that differs in case",
         with_manifest(manifest_json({{"A.js", "aaa"}}), {file_entry("A.js", "aaa"), file_entry("a.js", "aaa")}),
         "更新包含清单外的文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(staging());
        fs::create_directories(staging());
        // Names differing only in case are separate files: A.js is listed and matches, so a.js is
        // the file outside the manifest, not a duplicate.
        EXPECT_EQ(install(c.entries), c.error);
    }
}

TEST_F(ExtractionTest, TheManifestComesBackAsItWasRead) {
    const std::string manifest = R"({"note":1,"version":"8","base_version":"3.0.10","deleted":["Old.js"],"files":[["a.js",")" +
                                 testing::lowercase_to_upper(sha256_hex("aaa")) + R"("]]})";
    // An extra member, a file in array form and an upper-case digest, all in one manifest.
    auto record = extract({{.name = "overlay-manifest.json", .content = manifest}, file_entry("a.js", "aaa")});
    ASSERT_TRUE(record.has_value()) << record.error().message;
    auto read = verify_staged_package(files, staging(), "8", "3.0.10", std::move(*record));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    // The returned manifest keeps the digest and the deleted path exactly as written, case
    // included. The extra member is dropped.
    EXPECT_EQ(*read, (PackageManifest{"8", "3.0.10", {"Old.js"}, {{"a.js", testing::lowercase_to_upper(sha256_hex("aaa"))}}}));
}

TEST(LowercaseAscii, LowersOnlyAsciiCapitals) {
    // Only A to Z change. The non-ASCII letter, written both as a character and as its escaped
    // bytes, is left as it is.
    EXPECT_EQ(lowercase_ascii("ABCxyz09-Ä\xC3\x84Z"), "abcxyz09-Ä\xC3\x84z");
    EXPECT_EQ(lowercase_ascii(""), "");
}

}  // namespace
}  // namespace wrenholm
