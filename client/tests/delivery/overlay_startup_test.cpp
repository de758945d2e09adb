#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "delivery/overlay.h"
#include "delivery/overlay_commands.h"
#include "delivery/overlay_fixture.h"
#include "delivery/overlay_startup.h"

namespace wrenholm {
namespace {

using testing::OverlayFixture;
using testing::read_file;
using testing::state_text;
using testing::write_file;
namespace fs = std::filesystem;

class PendingOverlayTest : public OverlayFixture {
protected:
    // The overlay as the setup step finds it, then the pending check alone, counted from 1.
    std::shared_ptr<Overlay> check(const State& state) {
        put_state(state);
        auto overlay = init(state.base_version);
        EXPECT_EQ(overlay->state(), state) << "the folders of the test disagree with its state";
        log_lines.clear();
        files.clear_log();
        files.reset_counting();
        return overlay;
    }
    void run_check(Overlay& overlay) {
        check_pending_overlay(overlay, [this](std::string_view line) { log_lines.emplace_back(line); });
    }
};

TEST_F(PendingOverlayTest, WithoutAPendingVersionNothingHappens) {
    put_version("current", "7");
    const State stored{"3.0.10", "7", "", "", true};
    auto overlay = check(stored);
    run_check(*overlay);
    EXPECT_EQ(overlay->state(), stored);
    EXPECT_EQ(read_file(root() / "state.json"), state_text(stored));
    EXPECT_EQ(files.changes(), 0u);
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(PendingOverlayTest, TheFirstStartOfAPendingVersionMarksItSeen) {
    put_version("current", "8");
    put_version("previous", "7");
    auto overlay = check({"3.0.10", "8", "7", "8", false});
    run_check(*overlay);
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "8", "7", "8", true}));
    EXPECT_EQ(read_file(root() / "state.json"), state_text({"3.0.10", "8", "7", "8", true}));
    EXPECT_EQ(marker("current"), "8");
    EXPECT_EQ(marker("previous"), "7");
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(PendingOverlayTest, ASeenMarkThatCannotBeSavedLeavesTheVersionAtItsFirstStart) {
    put_version("current", "8");
    auto overlay = check({"3.0.10", "8", "", "8", false});
    recorder.fail("fs.write_atomically", "Read-only file system (os error 30)");
    run_check(*overlay);
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "8", "", "8", false}));
    EXPECT_EQ(log_lines, std::vector<std::string>{"[overlay] 记录待确认启动失败: Read-only file system (os error 30)"});
}

TEST_F(PendingOverlayTest, ASeenVersionThatWasNeverConfirmedRollsBack) {
    put_version("current", "8", R"(["dropped.html"])");
    put_version("previous", "7", R"(["kept.html"])");
    write_file(root() / "staging" / "left-over.js", "x");
    auto overlay = check({"3.0.10", "8", "7", "8", true});
    run_check(*overlay);
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "7", "", "", false}));
    EXPECT_EQ(read_file(root() / "state.json"), state_text({"3.0.10", "7", "", "", false}));
    EXPECT_EQ(marker("current"), "7");
    EXPECT_EQ(marker("previous"), "-");
    EXPECT_EQ(marker("staging"), "-");
    EXPECT_TRUE(is_deleted_path(*overlay, "kept.html"));
    EXPECT_FALSE(is_deleted_path(*overlay, "dropped.html"));
    EXPECT_EQ(log_lines, std::vector<std::string>{"[overlay] 未确认版本 8，回滚到 7"});
    EXPECT_EQ(files.log(), (std::vector<std::string>{
                                  "fs.info current",
                                  "fs.read_small current/overlay-manifest.json",
                                  "fs.info staging",
                                  "fs.remove staging/overlay-manifest.json",
                                  "fs.remove_all staging/left-over.js",
                                  "fs.remove_all staging",
                                  "fs.info current",
                                  "fs.rename current -> staging",
                                  "fs.info previous",
                                  "fs.rename previous -> current",
                                  "fs.create_directories .",
                                  "fs.write_atomically state.json",
                                  "fs.info staging",
                                  "fs.remove staging/overlay-manifest.json",
                                  "fs.remove_all staging/marker.txt",
                                  "fs.remove_all staging",
                                  "fs.read_small current/overlay-manifest.json",
                                  "fs.info current",
                                  "fs.list current",
                                  "fs.info current/marker.txt",
                                  "fs.info current/overlay-manifest.json",
                              }));
    // The version put back is what the overlay serves from now on.
    EXPECT_EQ(read_overlay_file(*overlay, "marker.txt"), "7");
}

// The start-up reconcile gave up on a "current" it cannot read, which here holds the version the
// rollback would go back to: no folder is moved or deleted, and the next start tries again.
TEST_F(PendingOverlayTest, ARollBackNeverDeletesAFolderItCannotTell) {
    write_file(root() / "current" / "marker.txt", "7");
    write_file(root() / "current" / "overlay-manifest.json", "{damaged");
    put_version("staging", "8");
    const State stored{"3.0.10", "8", "7", "8", true};
    put_state(stored);
    auto overlay = start("3.0.10");
    EXPECT_EQ(overlay->state(), stored);
    EXPECT_EQ(read_overlay_state(read_file(root() / "state.json")), stored);
    EXPECT_EQ(marker("current"), "7");
    EXPECT_EQ(marker("staging"), "8");
    ASSERT_EQ(log_lines.size(), 2u);
    EXPECT_TRUE(log_lines[1].starts_with("[overlay] 回滚失败: ")) << log_lines[1];

    // A "current" that holds another version than the one rolled back is not deleted either.
    fs::remove_all(root());
    put_version("current", "7");
    put_version("previous", "6");
    auto other = check({"3.0.10", "7", "6", "7", true});
    other->replace_state({"3.0.10", "9", "6", "9", true});
    run_check(*other);
    EXPECT_EQ(marker("current"), "7");
    EXPECT_EQ(marker("previous"), "6");
    EXPECT_EQ(log_lines.back(), "[overlay] 回滚失败: \"current\" holds version 7, not 9");
}

TEST_F(PendingOverlayTest, ARollBackWithoutAPreviousVersionLeavesTheEmbeddedFrontEnd) {
    put_version("current", "1", R"(["dropped.html"])");
    auto overlay = check({"3.0.10", "1", "", "1", true});
    run_check(*overlay);
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "", "", "", false}));
    EXPECT_EQ(marker("current"), "-");
    EXPECT_EQ(marker("staging"), "-");
    EXPECT_EQ(overlay->deleted_count(), 0u);
    EXPECT_EQ(log_lines, std::vector<std::string>{"[overlay] 未确认版本 1，回滚到 "});
}

TEST_F(PendingOverlayTest, AFailedStepPutsTheFoldersBackAndTheNextStartTriesAgain) {
    // The changes of a rollback in order: 1-3 remove "staging" (its manifest, which it lacks here,
    // its file, then the folder), 4 rename "current", 5 rename "previous", 6 create the overlay
    // folder, 7 replace "state.json", 8-10 remove "staging" (the version parked there: its manifest
    // first, its marker, then the folder).
    struct Case {
        std::size_t failing_change;
        std::string current, previous, staging;
        bool rolled_back;
    };
    const std::vector<Case> cases = {
        {1, "8", "7", "junk", false}, {4, "8", "7", "-", false}, {5, "8", "7", "-", false},
        {6, "8", "7", "-", false},    {7, "8", "7", "-", false}, {8, "7", "-", "8", true},
    };
    const State stored{"3.0.10", "8", "7", "8", true};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing_change);
        fs::remove_all(root());
        put_version("current", "8");
        put_version("previous", "7");
        write_file(root() / "staging" / "marker.txt", "junk");
        auto overlay = check(stored);
        files.fail_change(c.failing_change, "Permission denied (os error 13)");
        run_check(*overlay);

        EXPECT_EQ(marker("current"), c.current);
        EXPECT_EQ(marker("previous"), c.previous);
        EXPECT_EQ(marker("staging"), c.staging);
        const State after = c.rolled_back ? State{"3.0.10", "7", "", "", false} : stored;
        EXPECT_EQ(overlay->state(), after);
        EXPECT_EQ(read_file(root() / "state.json"), state_text(after));
        std::vector<std::string> expected_log{"[overlay] 未确认版本 8，回滚到 7"};
        if (!c.rolled_back) expected_log.emplace_back("[overlay] 回滚失败: Permission denied (os error 13)");
        EXPECT_EQ(log_lines, expected_log);

        // The next start finishes the job.
        files.reset_counting();
        log_lines.clear();
        auto next = start("3.0.10");
        EXPECT_EQ(next->state(), (State{"3.0.10", "7", "", "", false}));
        EXPECT_EQ(marker("current"), "7");
    }
}

// Folders left by a process that stopped between moving version folders and saving the state
// (in a rollback, an install or a confirmation): the next start serves what the state names,
// and a rollback started there completes.
TEST_F(PendingOverlayTest, TheNextStartBringsFoldersLeftByAStoppedProcessInLine) {
    struct Case {
        std::string name;
        State stored;
        std::string current, previous, staging;  // versions; "-" for no folder
        State after;
        std::string after_current, after_previous;
    };
    const std::vector<Case> cases = {
        {"rollback stopped after parking current", {"3.0.10", "8", "7", "8", true}, "-", "7", "8",
         {"3.0.10", "7", "", "", false}, "7", "-"},
        {"rollback stopped after moving previous in", {"3.0.10", "8", "7", "8", true}, "7", "-", "8",
         {"3.0.10", "7", "", "", false}, "7", "-"},
        {"install stopped after moving current aside", {"3.0.10", "7", "6", "", false}, "-", "7", "8",
         {"3.0.10", "7", "", "", false}, "7", "-"},
        {"install stopped after moving staging in", {"3.0.10", "7", "", "", false}, "8", "7", "-",
         {"3.0.10", "7", "", "", false}, "7", "-"},
        {"first install stopped after moving staging in", {"3.0.10", "", "", "", false}, "8", "-", "-",
         {"3.0.10", "", "", "", false}, "-", "-"},
        {"pending install stopped after moving staging in", {"3.0.10", "7", "6", "7", true}, "8", "7", "-",
         {"3.0.10", "", "", "", false}, "-", "-"},
        {"confirmation stopped before removing previous", {"3.0.10", "8", "", "", false}, "8", "7", "-",
         {"3.0.10", "8", "", "", false}, "8", "-"},
        {"state naming a version no folder holds", {"3.0.10", "7", "", "", false}, "-", "-", "-",
         {"3.0.10", "", "", "", false}, "-", "-"},
        {"state naming a version that current does not hold", {"3.0.10", "7", "", "", false}, "9", "-", "-",
         {"3.0.10", "9", "", "", false}, "9", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        if (c.current != "-") put_version("current", c.current);
        if (c.previous != "-") put_version("previous", c.previous);
        if (c.staging != "-") put_version("staging", c.staging);
        put_state(c.stored);
        log_lines.clear();
        auto overlay = start("3.0.10");
        EXPECT_EQ(overlay->state(), c.after);
        EXPECT_EQ(read_overlay_state(read_file(root() / "state.json")), c.after);
        EXPECT_EQ(marker("current"), c.after_current);
        EXPECT_EQ(marker("previous"), c.after_previous);
    }
}

TEST_F(PendingOverlayTest, AVersionFolderThatCannotBeReadIsLeftAsItIs) {
    write_file(root() / "current" / "marker.txt", "8");
    write_file(root() / "current" / "overlay-manifest.json", "{damaged");
    put_version("previous", "7");
    put_state({"3.0.10", "8", "7", "", false});
    auto overlay = start("3.0.10");
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "8", "7", "", false}));
    EXPECT_EQ(marker("current"), "8");
    EXPECT_EQ(marker("previous"), "7");
}

// The process stops at every disk change of a rollback in turn, and the next start too: the start
// after that must end with the confirmed version in place and its deleted set.
TEST_F(PendingOverlayTest, ARollBackStoppedAtAnyChangeEndsWellAtTheNextStart) {
    std::shared_ptr<Overlay> overlay;
    crash_everywhere(
        "3.0.10",
        [&] {
            put_version("current", "8", R"(["eight.html"])");
            put_version("previous", "7", R"(["seven.html"])");
            put_version("staging", "9");
            overlay = check({"3.0.10", "8", "7", "8", true});
        },
        [&] {
            run_check(*overlay);
            overlay.reset();
        },
        [&](Overlay& next) {
            EXPECT_EQ(next.state(), (State{"3.0.10", "7", "", "", false}));
            EXPECT_EQ(marker("current"), "7");
            EXPECT_TRUE(is_deleted_path(next, "seven.html"));
            EXPECT_FALSE(is_deleted_path(next, "eight.html"));
        });
}

// The same for the page's confirmation of a version seen once: the start after that serves the
// confirmed version, or, when the confirmation never reached "state.json", the rolled-back one.
TEST_F(PendingOverlayTest, AConfirmationStoppedAtAnyChangeEndsWellAtTheNextStart) {
    std::shared_ptr<Overlay> overlay;
    crash_everywhere(
        "3.0.10",
        [&] {
            put_version("current", "8", R"(["eight.html"])");
            put_version("previous", "7", R"(["seven.html"])");
            overlay = check({"3.0.10", "8", "7", "8", true});
        },
        [&] {
            auto confirmed = confirm_pending_version(*overlay);
            if (confirmed && *confirmed) (void)remove_previous_folder(*overlay);
            overlay.reset();
        },
        [&](Overlay& next) {
            if (next.state().current_version == "8") {
                EXPECT_EQ(next.state(), (State{"3.0.10", "8", "", "", false}));
                EXPECT_TRUE(is_deleted_path(next, "eight.html"));
            } else {
                EXPECT_EQ(next.state(), (State{"3.0.10", "7", "", "", false}));
                EXPECT_TRUE(is_deleted_path(next, "seven.html"));
            }
            EXPECT_EQ(marker("current"), next.state().current_version);
            EXPECT_EQ(marker("previous"), "-");
        });
}

// Each stopped write of "state.json" can leave its temporary copy beside it. With two such copies
// there, a start stopped at any change and the next start too: the start after that leaves none.
TEST_F(PendingOverlayTest, CopiesOfTheStateFileGoEvenWhenTheStartsThemselvesStop) {
    crash_everywhere(
        "3.0.10",
        [&] {
            put_version("current", "8", R"(["eight.html"])");
            put_version("previous", "7", R"(["seven.html"])");
            put_state({"3.0.10", "8", "7", "8", true});
            write_file(root() / ".state.json.a1b2c3d4", "{\"base_version\": \"3.0.10\"");
            write_file(root() / ".state.json.5k5k5k5k", "");
        },
        [&] { (void)start("3.0.10"); },
        [&](Overlay& next) {
            EXPECT_EQ(next.state(), (State{"3.0.10", "7", "", "", false}));
            EXPECT_FALSE(fs::exists(root() / ".state.json.a1b2c3d4"));
            EXPECT_FALSE(fs::exists(root() / ".state.json.5k5k5k5k"));
        });
}

// The same for the reset when the embedded front end changed: the start after that serves the
// embedded front end alone.
TEST_F(PendingOverlayTest, AResetStoppedAtAnyChangeEndsWellAtTheNextStart) {
    crash_everywhere(
        "3.0.11",
        [&] {
            put_version("current", "8", R"(["eight.html"])");
            put_version("previous", "7");
            put_version("staging", "9");
            put_state({"3.0.10", "8", "7", "8", true});
        },
        [&] { (void)init("3.0.11"); },
        [&](Overlay& next) {
            EXPECT_EQ(next.state(), (State{"3.0.11", "", "", "", false}));
            EXPECT_EQ(marker("previous"), "-");
            EXPECT_EQ(next.deleted_count(), 0u);
        });
}

}  // namespace
}  // namespace wrenholm
