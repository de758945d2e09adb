/*
 * Tests two parts of overlay delivery: how the overlay is set up inside the started application,
 * and how release manifests are read. The shell fixture's `sim` injects failures into named calls,
 * and `log_lines` collects what the app logs. With that, the tests check where the overlay root
 * ends up, that a failed state write is logged instead of stopping init, and that starting rolls
 * an unconfirmed version back and registers the overlay as app state. The manifest test is
 * table-driven: each text either yields a list of file names or is refused with an error message
 * starting with a given prefix.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/overlay.h"
#include "delivery/overlay_fixture.h"
#include "delivery/release_manifest.h"
#include "shell/shell_fixture.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;

// The overlay as the application builds it: in its data folder, logging through it.
class OverlayAppTest : public testing::ShellFixture {
protected:
    // Every test here needs a started app, so each one begins with start().
    void SetUp() override { start(); }
};

TEST_F(OverlayAppTest, LivesInTheAppDataFolderAndLogsThroughTheApp) {
    // Only the state write fails, so init still returns an overlay whose state lives in memory;
    // the error is logged once, with the overlay prefix.
    sim.fail("fs.write_atomically", "No space left on device (os error 28)");
    const auto overlay = init_overlay(*app, "3.0.10");
    EXPECT_EQ(overlay->root, data_dir() / "overlay");
    // Only the base version is filled in: nothing is installed, and nothing is pending or flagged.
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "", "", "", false}));
    EXPECT_EQ(log_lines, std::vector<std::string>{"[overlay] 初始化状态失败: No space left on device (os error 28)"});
}

TEST_F(OverlayAppTest, WithoutAnAppDataFolderUsesTheRelativeFolder) {
    // Without a data folder, the root falls back to the relative "overlay" path; an empty base
    // version produces no log line either.
    sim.fail("app_data_dir", "unknown path");
    const auto overlay = init_overlay(*app, "");
    EXPECT_EQ(overlay->root, fs::path("overlay"));
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(OverlayAppTest, StartingRollsBackAnUnconfirmedVersionAndRegistersTheOverlay) {
    const fs::path root = data_dir() / "overlay";
    testing::write_file(root / "current" / "overlay-manifest.json", R"({"version":"8","base_version":"3.0.10"})");
    testing::write_file(root / "previous" / "overlay-manifest.json", R"({"version":"7","base_version":"3.0.10"})");
    // Version 8 is both current and pending, and its final flag is already true: a start has run
    // with 8 and has not confirmed it.
    testing::write_file(root / "state.json", testing::state_text({"3.0.10", "8", "7", "8", true}));
    // The start finds 8 unconfirmed, so 7 becomes current, the previous and pending fields are
    // cleared, and the flag is reset; the same shared pointer is registered as the app's Overlay
    // state.
    const auto overlay = start_overlay(*app, "3.0.10");
    EXPECT_EQ(app->state<Overlay>(), overlay);
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "7", "", "", false}));
    EXPECT_EQ(log_lines, std::vector<std::string>{"[overlay] 未确认版本 8，回滚到 7"});
}

TEST(ReleaseManifest, ReadsTheFileListInEitherForm) {
    struct Case {
        std::string text;
        std::vector<std::string> files;  // empty with error set: refused
        std::string error_start;
    };
    // Both forms are accepted: an object with named members, or an array read in member order, for
    // the manifest and for each file alike. Duplicate keys, trailing text and a wrong array length
    // are refused.
    const std::vector<Case> cases = {
        {R"({"version":"1","edition":"online","files":[{"file":"index.html","sha256":"ab"},{"file":"/lead.html"}]})",
         {"index.html", "/lead.html"}, ""},
        {R"({"files":[]})", {}, ""},
        // Other members are skipped however deep they nest and whatever they repeat.
        {R"({"build":)" + std::string(200, '[') + R"({"k":1,"k":2})" + std::string(200, ']') + R"(,"files":[{"file":"a.js","meta":)" + std::string(200, '[') + R"({"k":1,"k":2})" + std::string(200, ']') + "}]}", {"a.js"}, ""},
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
            // Only a prefix is compared, so anything after it in the message is free; for the
            // duplicate and trailing-text cases that is everything after "JSON error: ".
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
