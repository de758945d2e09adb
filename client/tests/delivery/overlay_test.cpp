#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "build_settings.h"
#include "companions/tools_state.h"
#include "delivery/overlay.h"
#include "delivery/release_manifest.h"
#include "delivery/resource_delivery.h"
#include "shell/shell_context.h"
#include "shell/shell_fixture.h"
#include "shell/test_asset_table.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;
using testing::ShellFixture;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string state_text(const State& state) {
    return "{\n  \"base_version\": \"" + state.base_version + "\",\n  \"current_version\": \"" + state.current_version +
           "\",\n  \"previous_version\": \"" + state.previous_version + "\",\n  \"pending_version\": \"" +
           state.pending_version + "\",\n  \"pending_seen\": " + (state.pending_seen ? "true" : "false") + "\n}";
}

class OverlayTest : public ShellFixture {
protected:
    void SetUp() override { start(); }

    [[nodiscard]] fs::path root() const { return data_dir() / "overlay"; }

    // A version folder holding one file and a manifest that deletes the given paths.
    void put_version(std::string_view folder, std::string_view marker, std::string_view deleted_json = "[]") const {
        write_file(root() / folder / "marker.txt", marker);
        write_file(root() / folder / "overlay-manifest.json",
                   R"({"version":"v","base_version":"3.0.10","deleted":)" + std::string(deleted_json) + "}");
    }
};

TEST_F(OverlayTest, WithoutAStoredStateAnEmptyBaseWritesNothing) {
    const auto overlay = init_overlay(*app, "");
    EXPECT_EQ(overlay->root, root());
    EXPECT_EQ(overlay->current_state(), State{});
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(OverlayTest, ANewBaseVersionClearsTheFoldersAndSavesAFreshState) {
    put_version("current", "c");
    put_version("previous", "p");
    put_version("staging", "s");
    write_file(root() / "state.json", state_text({"3.0.9", "7", "6", "7", true}));

    const auto overlay = init_overlay(*app, "3.0.10");
    EXPECT_EQ(overlay->current_state(), (State{"3.0.10", "", "", "", false}));
    EXPECT_FALSE(fs::exists(root() / "current"));
    EXPECT_FALSE(fs::exists(root() / "previous"));
    EXPECT_FALSE(fs::exists(root() / "staging"));
    EXPECT_EQ(read_file(root() / "state.json"),
              "{\n  \"base_version\": \"3.0.10\",\n  \"current_version\": \"\",\n  \"previous_version\": \"\",\n"
              "  \"pending_version\": \"\",\n  \"pending_seen\": false\n}");
    // Nothing but the state is left behind by the write.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"state.json"});
}

TEST_F(OverlayTest, TheSameBaseKeepsTheStoredStateAndTheFileUntouched) {
    // Members in another order, and one the client does not know.
    const std::string stored = R"({"pending_seen":true,"extra":[1,{"a":null}],"base_version":"3.0.10",)"
                               R"("current_version":"7","previous_version":"6","pending_version":"7"})";
    write_file(root() / "state.json", stored);
    put_version("current", "c", R"(["old.html","../escape.js","games/gone.js"])");

    const auto overlay = init_overlay(*app, "3.0.10");
    EXPECT_EQ(overlay->current_state(), (State{"3.0.10", "7", "6", "7", true}));
    EXPECT_EQ(read_file(root() / "state.json"), stored);
    EXPECT_TRUE(fs::exists(root() / "current" / "marker.txt"));
    EXPECT_TRUE(is_deleted_path(*overlay, "old.html"));
    EXPECT_TRUE(is_deleted_path(*overlay, "games/gone.js"));
    EXPECT_FALSE(is_deleted_path(*overlay, "../escape.js"));
    EXPECT_EQ(overlay->deleted_paths.size(), 2u);
}

TEST_F(OverlayTest, AStoredStateThatDoesNotReadOrBelongsToAnotherBaseResetsTheOverlay) {
    const std::string valid = state_text({"3.0.10-rc", "7", "", "", false});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"base_version":"3.0.10-rc","current_version":"7","previous_version":"","pending_version":"","pending_seen":null})", "3.0.10-rc"},
        {R"({"base_version":"3.0.10-rc","current_version":7,"previous_version":"","pending_version":"","pending_seen":false})", "3.0.10-rc"},
        {R"({"base_version":"3.0.10-rc","current_version":"7","previous_version":"","pending_version":""})", "3.0.10-rc"},
        {R"({"base_version":"3.0.10-rc","base_version":"3.0.10-rc","current_version":"7","previous_version":"","pending_version":"","pending_seen":false})", "3.0.10-rc"},
        {"\xEF\xBB\xBF" + valid, "3.0.10-rc"},
        {valid + "x", "3.0.10-rc"},
        {"", "3.0.10-rc"},
        {valid, "3.0.10-RC"},
        {valid, ""},
    };
    for (const auto& [stored, base] : cases) {
        SCOPED_TRACE(stored + " / " + base);
        put_version("current", "c");
        write_file(root() / "state.json", stored);
        const auto overlay = init_overlay(*app, base);
        EXPECT_EQ(overlay->current_state(), (State{base, "", "", "", false}));
        EXPECT_FALSE(fs::exists(root() / "current"));
        EXPECT_EQ(read_file(root() / "state.json"), state_text({base, "", "", "", false}));
    }
}

TEST_F(OverlayTest, TheFiveValuesInAnArrayAreAStateToo) {
    write_file(root() / "state.json", R"(["3.0.10","7","6","7",false])");
    EXPECT_EQ(init_overlay(*app, "3.0.10")->current_state(), (State{"3.0.10", "7", "6", "7", false}));
}

TEST_F(OverlayTest, AStateThatCannotBeSavedStaysInMemoryAndIsLogged) {
    // A folder in the place of the file: the rename over it fails.
    fs::create_directories(root() / "state.json" / "blocker");
    const auto overlay = init_overlay(*app, "3.0.10");
    EXPECT_EQ(overlay->current_state(), (State{"3.0.10", "", "", "", false}));
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_TRUE(log_lines[0].starts_with("[overlay] 初始化状态失败: ")) << log_lines[0];
}

TEST_F(OverlayTest, AnAppDataFolderThatCannotBeResolvedUsesTheRelativeFolder) {
    sim.fail("app_data_dir", "unknown path");
    const auto overlay = init_overlay(*app, "");
    EXPECT_EQ(overlay->root, fs::path("overlay"));
}

class PendingOverlayTest : public OverlayTest {
protected:
    std::shared_ptr<Overlay> start_with(const State& state) {
        write_file(root() / "state.json", state_text(state));
        auto overlay = init_overlay(*app, state.base_version);
        log_lines.clear();
        check_pending_overlay(*app, *overlay);
        return overlay;
    }
};

TEST_F(PendingOverlayTest, NoPendingVersionChangesNothing) {
    const State stored{"3.0.10", "7", "", "", true};
    const auto overlay = start_with(stored);
    EXPECT_EQ(overlay->current_state(), stored);
    EXPECT_EQ(read_file(root() / "state.json"), state_text(stored));
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(PendingOverlayTest, TheFirstStartOfAPendingVersionMarksItSeen) {
    put_version("current", "new");
    put_version("previous", "old");
    const auto overlay = start_with({"3.0.10", "8", "7", "8", false});
    EXPECT_EQ(overlay->current_state(), (State{"3.0.10", "8", "7", "8", true}));
    EXPECT_EQ(read_file(root() / "state.json"), state_text({"3.0.10", "8", "7", "8", true}));
    EXPECT_EQ(read_file(root() / "current" / "marker.txt"), "new");
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(PendingOverlayTest, ASeenVersionThatWasNeverConfirmedRollsBack) {
    put_version("current", "new", R"(["dropped.html"])");
    put_version("previous", "old", R"(["kept.html"])");
    put_version("staging", "left over");
    const auto overlay = start_with({"3.0.10", "8", "7", "8", true});
    EXPECT_EQ(overlay->current_state(), (State{"3.0.10", "7", "", "", false}));
    EXPECT_EQ(read_file(root() / "state.json"), state_text({"3.0.10", "7", "", "", false}));
    EXPECT_EQ(read_file(root() / "current" / "marker.txt"), "old");
    EXPECT_FALSE(fs::exists(root() / "previous"));
    EXPECT_FALSE(fs::exists(root() / "staging"));
    EXPECT_TRUE(is_deleted_path(*overlay, "kept.html"));
    EXPECT_FALSE(is_deleted_path(*overlay, "dropped.html"));
    EXPECT_EQ(log_lines, std::vector<std::string>{"[overlay] 未确认版本 8，回滚到 7"});
}

TEST_F(PendingOverlayTest, ARollBackWithoutAPreviousVersionLeavesTheEmbeddedFrontEnd) {
    put_version("current", "new", R"(["dropped.html"])");
    const auto overlay = start_with({"3.0.10", "1", "", "1", true});
    EXPECT_EQ(overlay->current_state(), (State{"3.0.10", "", "", "", false}));
    EXPECT_FALSE(fs::exists(root() / "current"));
    EXPECT_FALSE(fs::exists(root() / "staging"));
    EXPECT_TRUE(overlay->deleted_paths.empty());
    EXPECT_EQ(log_lines, std::vector<std::string>{"[overlay] 未确认版本 1，回滚到 "});
}

TEST_F(PendingOverlayTest, ARollBackWhoseStateCannotBeSavedPutsTheFoldersBack) {
    put_version("current", "new");
    put_version("previous", "old");
    write_file(root() / "state.json", state_text({"3.0.10", "8", "7", "8", true}));
    auto overlay = init_overlay(*app, "3.0.10");
    // The next save fails: a folder takes the place of the state file.
    fs::remove(root() / "state.json");
    fs::create_directories(root() / "state.json" / "blocker");
    check_pending_overlay(*app, *overlay);

    EXPECT_EQ(overlay->current_state(), (State{"3.0.10", "8", "7", "8", true}));
    EXPECT_EQ(read_file(root() / "current" / "marker.txt"), "new");
    EXPECT_EQ(read_file(root() / "previous" / "marker.txt"), "old");
    EXPECT_FALSE(fs::exists(root() / "staging"));
    ASSERT_EQ(log_lines.size(), 2u);
    EXPECT_EQ(log_lines[0], "[overlay] 未确认版本 8，回滚到 7");
    EXPECT_TRUE(log_lines[1].starts_with("[overlay] 回滚失败: ")) << log_lines[1];
}

TEST(ReleaseManifest, ReadsTheFileListInEitherForm) {
    struct Case {
        std::string text;
        std::vector<std::string> files;  // empty with error set: refused
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {R"({"version":"1","edition":"online","files":[{"file":"index.html","sha256":"ab"},{"file":"/lead.html"}]})",
         {"index.html", "/lead.html"}, ""},
        {R"({"files":[]})", {}, ""},
        {R"({"version":3,"files":[["a.js"]]})", {"a.js"}, ""},
        {R"([[{"file":"b.css"}]])", {"b.css"}, ""},
        {R"({"files":["index.html"]})", {}, "JSON error: invalid type: string \"index.html\", expected struct File"},
        {R"({"files":[{"file":null}]})", {}, "JSON error: invalid type: null"},
        {R"({"version":"1"})", {}, "JSON error: missing field `files`"},
        {R"({"files":[],"files":[]})", {}, "JSON error: "},
        {R"({"files":[]} x)", {}, "JSON error: "},
        {R"([[],[]])", {}, "JSON error: invalid length 2, expected struct Manifest with 1 element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto manifest = read_release_manifest(c.text);
        if (!c.error_start.empty()) {
            ASSERT_FALSE(manifest.has_value());
            EXPECT_TRUE(manifest.error().message.starts_with(c.error_start)) << manifest.error().message;
            continue;
        }
        ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
        std::vector<std::string> files;
        for (const File& entry : manifest->files) files.push_back(entry.file);
        EXPECT_EQ(files, c.files);
    }
}

}  // namespace
}  // namespace wrenholm
