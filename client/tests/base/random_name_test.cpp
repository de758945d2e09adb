/*
 * Tests the random names used for temporary files. It covers their alphabet and length, the hidden
 * sibling name placed beside a target, and the check that recognises exactly that shape. It also
 * covers the retry loop of create_temporary_beside, which calls a creator with fresh names until
 * one is free, the creator fails, or the attempts run out.
 */
#include "base/random_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/path_text.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;

TEST(RandomName, IsLowerCaseLettersAndDigitsOfTheLengthAsked) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string name = random_name(8);
        ASSERT_EQ(name.size(), 8u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos) << name;
        seen.insert(name);
    }
    // 50 names of 8 characters from 36 symbols should almost never collide; the bound still
    // tolerates up to four repeats.
    EXPECT_GT(seen.size(), 45u);
    EXPECT_EQ(random_name(0), "");
}

TEST(RandomName, ATemporaryNameIsAHiddenSiblingOfTheFile) {
    const struct {
        fs::path target;
        fs::path folder;
        std::string lead;
    } cases[] = {
        {fs::path("data") / "state.json", fs::path("data"), ".state.json."},
        {path_from_utf8("设置.json"), fs::path("."), ".设置.json."},
    };
    // The name is "." + file name + "." + 8 random characters, e.g. 12 + 8 = 20 characters for
    // state.json. A bare file name gets "." as its folder.
    for (const auto& c : cases) {
        const fs::path name = temporary_name_beside(c.target);
        EXPECT_EQ(name.parent_path(), c.folder) << utf8_from_path(name);
        const std::string file = utf8_from_path(name.filename());
        ASSERT_EQ(file.size(), c.lead.size() + 8) << file;
        EXPECT_TRUE(file.starts_with(c.lead)) << file;
        EXPECT_TRUE(is_temporary_name_beside(file, utf8_from_path(c.target.filename()))) << file;
    }
}

// Only what temporary_name_beside makes for that very file is taken for one of its temporary files.
TEST(RandomName, ATemporaryNameIsKnownByItsWholeShape) {
    const struct {
        std::string name;
        bool temporary;
    } cases[] = {
        {".state.json.a1b2c3d4", true},
        {".state.json.00000000", true},
        {".state.json.zzzzzzzz", true},
        {"state.json", false},
        {".state.json", false},
        {".state.json.", false},
        {".state.json.a1b2c3d", false},
        {".state.json.a1b2c3d45", false},
        {".state.json.A1B2C3D4", false},
        {".state.json.a1b2-3d4", false},
        {".state.json.a1b2c3d4.tmp", false},
        {"state.json.a1b2c3d4", false},
        {"xstate.json.a1b2c3d4", false},
        {".state.jsonxa1b2c3d4", false},
        {".state.jsox.a1b2c3d4", false},
        {".settings.json.a1b2c3d4", false},
        {"..state.json.a1b2c3d4", false},
        {".state.json.a1b2c3d\n", false},
    };
    // Only the exact lead followed by exactly 8 lower-case letters or digits counts. A wrong
    // length, an upper-case or other character, an extra suffix, a trailing newline, a missing dot
    // or another file's name all fail.
    for (const auto& c : cases) EXPECT_EQ(is_temporary_name_beside(c.name, "state.json"), c.temporary) << c.name;
}

// The search for a free name: a taken name is tried again with another, an error ends the search, and
// a search that finds every name taken ends as an existing name would.
TEST(RandomName, ATemporaryFileTakesTheFirstFreeName) {
    std::vector<fs::path> tried;
    const fs::path target = fs::path("folder") / "file.txt";
    // The creator reports a taken name with an empty optional and a made file with a handle. Here
    // the first two names count as taken and the third yields handle 7.
    const auto third = create_temporary_beside<int>(target, [&](const fs::path& name) -> Result<std::optional<int>> {
        tried.push_back(name);
        if (tried.size() < 3) return std::optional<int>();
        return std::optional<int>(7);
    });
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(third->handle, 7);
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(third->path, tried.back());
    // Each retry drew a name not tried before.
    EXPECT_EQ(std::set<fs::path>(tried.begin(), tried.end()).size(), 3u);

    int calls = 0;
    const auto refused = create_temporary_beside<int>(target, [&](const fs::path&) -> Result<std::optional<int>> {
        ++calls;
        return fail(ErrorKind::refused, "read-only folder");
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error(ErrorKind::refused, "read-only folder"));
    // An error from the creator is passed on unchanged, with no further attempt.
    EXPECT_EQ(calls, 1);

    calls = 0;
    const auto full = create_temporary_beside<int>(target, [&](const fs::path&) -> Result<std::optional<int>> {
        ++calls;
        return std::optional<int>();
    });
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().os_code, EEXIST);
    // When every attempt finds the name taken, the result is an EEXIST error after exactly
    // kTemporaryNameAttempts calls.
    EXPECT_EQ(calls, kTemporaryNameAttempts);
}

}  // namespace
}  // namespace wrenholm
