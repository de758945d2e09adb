/*
 * Tests the overlay store: how "state.json" is parsed and written, when a start keeps the stored
 * state or resets it, which leftover temporary copies a start removes, how the deleted set is
 * built from the current manifest, and which files the overlay serves. The store tests run on
 * OverlayFixture: each test gets a folder of its own, and every disk call goes through
 * FileSystemSim. Through that layer a test can make a named call fail with `recorder.fail` and end
 * the failure with `recorder.heal`. The same layer lets a test read `files.log()` to see exactly
 * which calls a step made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "delivery/overlay.h"
#include "delivery/overlay_fixture.h"
#include "delivery/overlay_state.h"

namespace wrenholm {
namespace {

using testing::OverlayFixture;
using testing::read_file;
using testing::state_text;
using testing::write_file;
namespace fs = std::filesystem;

// The parser takes an object whose five known members can come in any order and sit among unknown
// members, with whitespace around it, or a five-item array in field order. It refuses a BOM,
// trailing text, a missing member, null or wrongly typed values, a repeated known member, arrays
// of four or six items, invalid UTF-8 and any other root value.
TEST(OverlayStateFile, ReadsTheValidFormsAndRefusesTheRest) {
    const State full{"3.0.10", "8", "7", "8", true};
    struct Case {
        std::string text;
        std::optional<State> state;
    };
    // The `std::nullopt` entries are inputs that must be refused; each case compares the parse
    // result whole, so a refused text must give no partial state.
    const std::vector<Case> cases = {
        {state_text(full), full},
        {R"({"pending_seen":true,"pending_version":"8","previous_version":"7","current_version":"8","base_version":"3.0.10"})",
         full},
        {" \r\n\t" + state_text(full) + " \n", full},
        {R"({"x":{"y":[null]},"base_version":"3.0.10","current_version":"8","previous_version":"7","pending_version":"8","pending_seen":true,"z":1})",
         full},
        {R"(["3.0.10","8","7","8",true])", full},
        // Other members are skipped however deep they nest and whatever they repeat.
        {R"({"x":)" + std::string(200, '[') + R"({"k":1,"k":2})" + std::string(200, ']') + R"(,"base_version":"3.0.10","current_version":"8","previous_version":"7","pending_version":"8","pending_seen":true})",
         full},
        {R"(["","","","",false])", State{}},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {"\xEF\xBB\xBF" + state_text(full), std::nullopt},
        {state_text(full) + "x", std::nullopt},
        {state_text(full) + "{}", std::nullopt},
        {R"({"base_version":"3.0.10","current_version":"8","previous_version":"7","pending_version":"8"})", std::nullopt},
        {R"({"base_version":"3.0.10","current_version":"8","previous_version":"7","pending_version":"8","pending_seen":null})",
         std::nullopt},
        {R"({"base_version":"3.0.10","current_version":"8","previous_version":"7","pending_version":"8","pending_seen":"true"})",
         std::nullopt},
        {R"({"base_version":"3.0.10","current_version":null,"previous_version":"7","pending_version":"8","pending_seen":true})",
         std::nullopt},
        {R"({"base_version":"3.0.10","current_version":8,"previous_version":"7","pending_version":"8","pending_seen":true})",
         std::nullopt},
        {R"({"base_version":"3.0.10","base_version":"3.0.10","current_version":"8","previous_version":"7","pending_version":"8","pending_seen":true})",
         std::nullopt},
        {R"(["3.0.10","8","7","8"])", std::nullopt},
        {R"(["3.0.10","8","7","8",true,1])", std::nullopt},
        {"{\"base_version\":\"\xFF\",\"current_version\":\"\",\"previous_version\":\"\",\"pending_version\":\"\",\"pending_seen\":false}",
         std::nullopt},
        {"true", std::nullopt},
    };
    // SCOPED_TRACE shows the failing text, since many cases differ only in one member.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_overlay_state(c.text), c.state);
    }
}

// The writer emits the members in declaration order, with two-space indentation and no trailing
// newline, exactly as `state_text` builds them, so both files can compare byte for byte.
TEST(OverlayStateFile, IsWrittenIndentedInFieldOrder) {
    EXPECT_EQ(write_overlay_state({"3.0.10", "8", "7", "8", true}),
              "{\n  \"base_version\": \"3.0.10\",\n  \"current_version\": \"8\",\n  \"previous_version\": \"7\",\n"
              "  \"pending_version\": \"8\",\n  \"pending_seen\": true\n}");
    // A quote and a backslash in a value come out escaped: base `a"\` is written as `a\"\\`.
    EXPECT_EQ(write_overlay_state({"a\"\\", "", "", "", false}),
              "{\n  \"base_version\": \"a\\\"\\\\\",\n  \"current_version\": \"\",\n  \"previous_version\": \"\",\n"
              "  \"pending_version\": \"\",\n  \"pending_seen\": false\n}");
}

class OverlayStoreTest : public OverlayFixture {};

// Covers all 16 combinations of stored state (none, unreadable, same, other base), base (empty or
// "3.0.10") and whether version folders exist; the root is emptied before each one.
TEST_F(OverlayStoreTest, InitResetsExactlyWhenTheStoredBaseDiffers) {
    enum class Stored { None, Invalid, Same, Other };
    for (const Stored stored : {Stored::None, Stored::Invalid, Stored::Same, Stored::Other}) {
        for (const std::string base : {"", "3.0.10"}) {
            for (const bool with_folders : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "stored " << static_cast<int>(stored) << ", base '" << base
                                                << "', folders " << with_folders);
                fs::remove_all(root());
                if (with_folders) {
                    put_version("current", "7");
                    put_version("previous", "6");
                    put_version("staging", "8");
                }
                // With folders present, the matching state names exactly the versions that
                // `put_version` laid out, so a kept state agrees with the disk.
                const State same = with_folders ? State{base, "7", "6", "7", true} : State{base, "", "", "", false};
                std::optional<std::string> text;
                if (stored == Stored::Invalid) text = "{";
                if (stored == Stored::Same) text = state_text(same);
                // Appending "x" makes the stored base differ even when `base` is empty, where it
                // becomes "x" against "".
                if (stored == Stored::Other) text = state_text({base + "x", "", "", "", false});
                if (text) write_file(root() / "state.json", *text);
                log_lines.clear();

                const auto overlay = init(base);
                // Worked cases: Same always keeps; Other always resets; None or Invalid keep only
                // for an empty base. So Invalid with base "3.0.10" resets, while None with base ""
                // keeps State{} and writes no "state.json".
                const bool keeps = stored == Stored::Same || (stored != Stored::Other && base.empty());
                EXPECT_EQ(overlay->root, root());
                EXPECT_EQ(overlay->base, base);
                if (keeps) {
                    // A kept invalid or missing state reads as State{} in memory while the file on
                    // disk is left byte for byte as it was.
                    EXPECT_EQ(overlay->state(), stored == Stored::Same ? same : State{});
                    if (text) {
                        EXPECT_EQ(read_file(root() / "state.json"), *text);
                    } else {
                        EXPECT_FALSE(fs::exists(root() / "state.json"));
                    }
                    EXPECT_EQ(marker("current"), with_folders ? "7" : "-");
                    EXPECT_EQ(marker("previous"), with_folders ? "6" : "-");
                    EXPECT_EQ(marker("staging"), with_folders ? "8" : "-");
                } else {
                    // A reset removes all three version folders and saves a state that holds only
                    // the new base.
                    const State fresh{base, "", "", "", false};
                    EXPECT_EQ(overlay->state(), fresh);
                    EXPECT_EQ(read_file(root() / "state.json"), state_text(fresh));
                    EXPECT_EQ(marker("current"), "-");
                    EXPECT_EQ(marker("previous"), "-");
                    EXPECT_EQ(marker("staging"), "-");
                }
                EXPECT_TRUE(log_lines.empty());
            }
        }
    }
}

// A write of "state.json" stopped before its rename leaves its temporary copy beside it. Every start
// removes such copies, whatever it does with the state, and no name that only looks like one.
TEST_F(OverlayStoreTest, CopiesOfTheStateFileLeftByStoppedWritesGoAtStartAndNothingElse) {
    // Copies are ".state.json." followed by eight lower-case letters or digits; each look-alike
    // breaks this in one way: another prefix, upper case, seven characters, a folder, another
    // suffix, or no leading dot.
    const std::vector<std::string> copies = {".state.json.a1b2c3d4", ".state.json.0z9y8x7w"};
    // The upper-case look-alike differs from every copy in more than case: Windows' file systems would
    // take ".state.json.A1B2C3D4" for the first copy.
    const std::vector<std::string> look_alikes = {".settings.json.a1b2c3d4", ".state.json.B1B2C3D4", ".state.json.a1b2c3d",
                                                  ".state.json.f0f0f0f0",    ".state.json.tmp",      "state.json.a1b2c3d4"};
    // Kept state, reset state, no state at all.
    for (const std::string stored : {"3.0.10", "3.0.9", ""}) {
        SCOPED_TRACE("stored base '" + stored + "'");
        fs::remove_all(root());
        // With stored "3.0.10" the state is kept, with "3.0.9" it is reset, and with none it is
        // created, so cleanup is checked on every path of `init`.
        if (!stored.empty()) put_state({stored, "", "", "", false});
        for (const std::string& name : copies) write_file(root() / name, "{\"base_ver");
        for (const std::string& name : look_alikes) {
            // One of them a folder: only files are ever such a copy.
            write_file(name == ".state.json.f0f0f0f0" ? root() / name / "inside.txt" : root() / name, "kept");
        }
        // In all three runs the resulting state is the same fresh one, so only the cleanup differs
        // between them.
        const auto overlay = init("3.0.10");
        EXPECT_EQ(overlay->state(), (State{"3.0.10", "", "", "", false}));
        std::vector<std::string> expected = look_alikes;
        expected.emplace_back("state.json");
        std::ranges::sort(expected);
        // "state.json" is expected in every run, because a kept state already exists and a reset
        // or missing one is written by `init`.
        EXPECT_EQ(names_in_root(), expected);
        EXPECT_TRUE(log_lines.empty());
    }
}

// An install stopped while it rewrote the staging folder's manifest leaves the write's copy in the
// folder, which stays until the next install, or which the start moves into place when the state names
// the version it holds. Either way the start removes the copy first, and no name that only looks like one.
TEST_F(OverlayStoreTest, CopiesOfTheStagingManifestLeftByAStoppedInstallGoAtStart) {
    struct Case {
        const char* name;
        State stored;
        const char* staging_ends_in;
    };
    // In the first case the state names 8 as current, so staging (9) stays put; in the second it
    // names 9, so the start moves staging in as "current".
    const Case cases[] = {
        {"the folder waits for the next install", {"3.0.10", "8", "7", "", false}, "staging"},
        {"the start makes it current", {"3.0.10", "9", "8", "", false}, "current"},
    };
    const std::vector<std::string> copies = {".overlay-manifest.json.a1b2c3d4", ".overlay-manifest.json.0z9y8x7w"};
    const std::vector<std::string> look_alikes = {".overlay-manifest.json.a1b2c3d", ".overlay-manifest.json.B1B2C3D4",
                                                  ".overlay-manifest.json.f0f0f0f0", ".state.json.a1b2c3d4"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        put_version("current", "8");
        put_version("staging", "9");
        // "previous" is laid out only when the state names 8 as current with 7 before it, so the
        // folders agree with that state.
        if (c.stored.current_version == "8") put_version("previous", "7");
        put_state(c.stored);
        // The copies hold truncated manifest text, which a start must never take for the real
        // manifest.
        for (const std::string& name : copies) write_file(root() / "staging" / name, R"({"version":"9")");
        for (const std::string& name : look_alikes) {
            // One of them a folder: only files are ever such a copy.
            const bool folder = name == ".overlay-manifest.json.f0f0f0f0";
            write_file(folder ? root() / "staging" / name / "inside.txt" : root() / "staging" / name, "kept");
        }
        const auto overlay = init("3.0.10");
        EXPECT_EQ(overlay->state(), c.stored);
        EXPECT_EQ(marker(c.staging_ends_in), "9");
        std::vector<std::string> expected = look_alikes;
        // ".state.json.a1b2c3d4" is expected to stay: state-file copies are removed from the
        // overlay root only, not from inside a version folder.
        expected.insert(expected.end(), {"marker.txt", "overlay-manifest.json"});
        std::ranges::sort(expected);
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(root() / c.staging_ends_in)) {
            found.push_back(utf8_from_path(entry.path().filename()));
        }
        std::ranges::sort(found);
        EXPECT_EQ(found, expected);
        EXPECT_TRUE(log_lines.empty());
    }
}

// The copy survives when any one of the listing, info or remove calls fails, and the failure is
// not logged; the state is still loaded.
TEST_F(OverlayStoreTest, ACopyThatCannotBeRemovedIsLeftForTheNextStart) {
    put_version("current", "7");
    put_state({"3.0.10", "7", "", "", false});
    write_file(root() / ".state.json.a1b2c3d4", "{");
    for (const char* failing : {"fs.remove", "fs.info", "fs.list"}) {
        SCOPED_TRACE(failing);
        recorder.fail(failing, "Permission denied (os error 13)");
        const auto overlay = init("3.0.10");
        // Healing right after `init` leaves each loop pass with only its own failure.
        recorder.heal(failing);
        EXPECT_EQ(overlay->state(), (State{"3.0.10", "7", "", "", false}));
        EXPECT_TRUE(fs::exists(root() / ".state.json.a1b2c3d4"));
        EXPECT_TRUE(log_lines.empty());
    }
    (void)init("3.0.10");
    EXPECT_EQ(names_in_root(), (std::vector<std::string>{"current", "state.json"}));
}

// Base comparison is exact bytes: a shorter base, a trailing space or a change of case all count
// as a different base and reset.
TEST_F(OverlayStoreTest, ABaseThatDiffersInOneCharacterOrInCaseResets) {
    for (const std::string stored : {"3.0.1", "3.0.10 ", "V3.0.10"}) {
        SCOPED_TRACE(stored);
        put_version("current", "7");
        put_state({stored, "7", "", "", false});
        // The root is not cleared between passes; `put_version` lays "current" out again after the
        // previous pass reset it away.
        const auto overlay = init(stored == "V3.0.10" ? "v3.0.10" : "3.0.10");
        EXPECT_EQ(overlay->state().current_version, "");
        EXPECT_EQ(marker("current"), "-");
    }
}

// The fresh state is kept in memory even though saving it failed, and the failure is logged once
// with the error text.
TEST_F(OverlayStoreTest, AResetThatCannotSaveKeepsTheFreshStateInMemoryAndSaysSo) {
    recorder.fail("fs.write_atomically", "No space left on device (os error 28)");
    const auto overlay = init("3.0.10");
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "", "", "", false}));
    EXPECT_EQ(log_lines, std::vector<std::string>{"[overlay] 初始化状态失败: No space left on device (os error 28)"});
}

// Saving makes two calls, creating the folder and then writing atomically, and leaves the
// in-memory state untouched.
TEST_F(OverlayStoreTest, StateIsSavedWholeThroughAnAtomicReplace) {
    const auto overlay = init("");
    files.clear_log();
    ASSERT_TRUE(save_overlay_state(*overlay, {"3.0.10", "8", "7", "8", false}).has_value());
    EXPECT_EQ(read_file(root() / "state.json"), state_text({"3.0.10", "8", "7", "8", false}));
    EXPECT_EQ(files.log(), (std::vector<std::string>{"fs.create_directories .", "fs.write_atomically state.json"}));
    // The in-memory copy is the caller's business.
    EXPECT_EQ(overlay->state(), State{});
}

// Paths with "..", leading slashes or duplicates are dropped or collapsed; a missing, unreadable
// or null-deleted manifest gives an empty set; the array form of the manifest is accepted too.
TEST_F(OverlayStoreTest, TheDeletedSetComesFromTheCurrentManifestAlone) {
    struct Case {
        std::string manifest;  // empty: no file
        std::vector<std::string> deleted;
    };
    const std::vector<Case> cases = {
        {R"({"version":"7","base_version":"3.0.10","deleted":["old.html","../escape.js","games/gone.js"],"files":[{"path":"x.js","sha256":"ab"}]})",
         {"old.html", "games/gone.js"}},
        {R"(["7","3.0.10",["a.js","a.js","/b.js"]])", {"a.js"}},
        {"", {}},
        {"{not json", {}},
        {R"({"version":"7","base_version":"3.0.10","deleted":null})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        fs::remove_all(root());
        put_state({"3.0.10", "7", "", "", false});
        if (!c.manifest.empty()) write_file(root() / "current" / "overlay-manifest.json", c.manifest);
        const auto overlay = init("3.0.10");
        // The set is reloaded explicitly after `init`, since each case replaces the manifest
        // before starting.
        reload_deleted_set(*overlay);
        for (const std::string& path : c.deleted) EXPECT_TRUE(is_deleted_path(*overlay, path)) << path;
        EXPECT_EQ(overlay->deleted_count(), c.deleted.size());
        // Lookups are case-sensitive: "old.html" is in the first case's set but "OLD.html" never
        // is.
        EXPECT_FALSE(is_deleted_path(*overlay, "OLD.html"));
    }
}

// Only non-empty regular files inside "current" are served. Symbolic links, folders, the top-level
// manifest, traversal, absolute, encoded-slash and empty paths give nothing, while a nested
// "overlay-manifest.json" is served.
TEST_F(OverlayStoreTest, ServesNonEmptyRegularFilesOfCurrentOnly) {
    put_version("current", "7");
    put_state({"3.0.10", "7", "", "", false});
    write_file(root() / "current" / "games" / "a.js", "let a;");
    write_file(root() / "current" / "games" / "overlay-manifest.json", "inner");
    write_file(root() / "current" / "empty.css", "");
    write_file(top / "secret.txt", "secret");
    std::error_code link_error;
    // Both links point outside the overlay, at a file and at the test's top folder, so serving
    // them would leak "secret.txt".
    fs::create_symlink(top / "secret.txt", root() / "current" / "link.txt", link_error);
    if (!link_error) fs::create_directory_symlink(top, root() / "current" / "outside", link_error);
    // Wine has no symbolic links to make; real systems do, and there the links are part of the case.
    if (link_error) GTEST_SKIP() << "no symbolic links here: " << link_error.message();

    struct Case {
        std::string path;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"games/a.js", "let a;"},
        {"marker.txt", "7"},
        {"games/overlay-manifest.json", "inner"},
        {"overlay-manifest.json", std::nullopt},
        {"empty.css", std::nullopt},
        {"games", std::nullopt},
        {"missing.js", std::nullopt},
        {"Games/a.js", std::nullopt},
        {"link.txt", std::nullopt},
        {"outside/secret.txt", std::nullopt},
        {"../secret.txt", std::nullopt},
        {"games/../marker.txt", std::nullopt},
        {"/marker.txt", std::nullopt},
        {"games%2Fa.js", std::nullopt},
        {"", std::nullopt},
    };
    // From the listing of "current" made at start, and from the disk alone when that listing failed.
    for (const bool listed : {true, false}) {
        // With the listing failing, `init` has no listing of "current" and reads fall back to the
        // disk alone; every case must still give the same answer.
        if (!listed) recorder.fail("fs.list", "Permission denied (os error 13)");
        const auto overlay = init("3.0.10");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path + (listed ? " (listed)" : " (not listed)"));
            EXPECT_EQ(read_overlay_file(*overlay, c.path), c.bytes);
        }
        // Healing restores "fs.list" for whatever runs after this loop.
        recorder.heal("fs.list");
    }
}

// With a listing made at start, a path it does not hold, whether a missing file in a listed folder
// or an unlisted folder, is answered with no disk call at all.
TEST_F(OverlayStoreTest, AMissPastTheListingAsksNothingOfTheDisk) {
    put_version("current", "7");
    put_state({"3.0.10", "7", "", "", false});
    write_file(root() / "current" / "games" / "a.js", "let a;");
    const auto overlay = init("3.0.10");
    files.clear_log();
    EXPECT_EQ(read_overlay_file(*overlay, "games/b.js"), std::nullopt);
    EXPECT_EQ(read_overlay_file(*overlay, "other/a.js"), std::nullopt);
    EXPECT_EQ(files.log(), std::vector<std::string>{});
    // A listed file is still read from the disk: what lies there now is served.
    write_file(root() / "current" / "games" / "a.js", "let a = 2;");
    // A listed path is still read at request time, so the rewritten content is returned.
    EXPECT_EQ(read_overlay_file(*overlay, "games/a.js"), "let a = 2;");
    fs::remove(root() / "current" / "games" / "a.js");
    // A listed file removed after start yields nothing rather than a stale result.
    EXPECT_EQ(read_overlay_file(*overlay, "games/a.js"), std::nullopt);
}

}  // namespace
}  // namespace wrenholm
