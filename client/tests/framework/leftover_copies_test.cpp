#include "framework/leftover_copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/path_text.h"
#include "platform/sim/file_system_sim.h"
#include "platform/sim/file_system_std.h"
#include "platform/sim/sim_recorder.h"
#include "temp_dir.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;

class LeftoverCopies : public ::testing::Test {
protected:
    // The file whose copies are looked for; a name beyond ASCII, as a settings file's might be.
    [[nodiscard]] fs::path file() const { return dir.path() / path_from_utf8("设置.json"); }

    void put(const std::string& name) const { test::write_text(dir.path() / path_from_utf8(name), "left"); }

    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path())) found.push_back(utf8_from_path(entry.path().filename()));
        std::ranges::sort(found);
        return found;
    }

    test::TempDir dir;
    FileSystemStd real;
    SimRecorder recorder;
    FileSystemSim files{real, recorder, dir.path()};
};

// Only a regular file whose name has exactly the shape of the file's temporary copies goes; a name of
// another length or alphabet, another file's copy, a folder or a link of that very shape stays, and the
// link's target is not touched.
TEST_F(LeftoverCopies, OnlyRegularFilesOfExactlyTheCopysShapeGo) {
    const std::vector<std::string> copies = {".设置.json.a1b2c3d4", ".设置.json.00000000", ".设置.json.zzzzzzzz"};
    // The upper-case one differs from every copy in more than case: Windows would take it for one of them.
    std::vector<std::string> kept = {"设置.json",           ".设置.json.a1b2c3d",  ".设置.json.a1b2c3d45",
                                     ".设置.json.B1B2C3D4", ".设置.json.a1b2-3d4", ".设置.json.a1b2c3d4.tmp",
                                     "设置.json.a1b2c3d4",  ".其他.json.a1b2c3d4", ".设置.json.f0f0f0f0"};
    for (const std::string& name : copies) put(name);
    for (const std::string& name : kept) {
        if (name == ".设置.json.f0f0f0f0") {
            test::write_text(dir.path() / path_from_utf8(name) / "inside.txt", "kept");
        } else {
            put(name);
        }
    }
    // A link where links can be made (not under Wine without the privilege).
    const test::TempDir elsewhere;
    test::write_text(elsewhere.path() / "target.txt", "kept");
    std::error_code linked;
    fs::create_symlink(elsewhere.path() / "target.txt", dir.path() / path_from_utf8(".设置.json.11111111"), linked);
    if (!linked) kept.emplace_back(".设置.json.11111111");

    remove_leftover_copies(files, file());
    std::ranges::sort(kept);
    EXPECT_EQ(names(), kept);
    EXPECT_EQ(test::read_text(elsewhere.path() / "target.txt"), "kept");
    EXPECT_EQ(test::read_text(dir.path() / path_from_utf8(".设置.json.f0f0f0f0") / "inside.txt"), "kept");
}

// A folder that cannot be listed, or a copy that cannot be looked at or removed, is no failure: the copy
// waits for the next call.
TEST_F(LeftoverCopies, WhatFailsWaitsForTheNextCall) {
    for (const char* failing : {"fs.list", "fs.info", "fs.remove"}) {
        SCOPED_TRACE(failing);
        put(".设置.json.a1b2c3d4");
        recorder.fail(failing, "Permission denied (os error 13)");
        remove_leftover_copies(files, file());
        recorder.heal(failing);
        EXPECT_EQ(names(), std::vector<std::string>{".设置.json.a1b2c3d4"});
        remove_leftover_copies(files, file());
        EXPECT_TRUE(names().empty());
    }
}

// A process stopped at any of the removals leaves the rest to the next start, which removes them.
TEST_F(LeftoverCopies, ARunStoppedAtAnyRemovalLeavesTheRestToTheNext) {
    const std::vector<std::string> copies = {".设置.json.a1b2c3d4", ".设置.json.b1b2c3d4", ".设置.json.c1b2c3d4"};
    for (std::size_t k = 1;; ++k) {
        SCOPED_TRACE("stopped at change " + std::to_string(k));
        for (const std::string& name : copies) put(name);
        files.reset_counting();
        files.crash_from_change(k);
        remove_leftover_copies(files, file());
        const bool crashed = files.crashed();
        files.reset_counting();
        if (crashed) {
            EXPECT_EQ(names().size(), copies.size() - (k - 1));
        }
        remove_leftover_copies(files, file());
        EXPECT_TRUE(names().empty());
        if (!crashed) break;
    }
}

}  // namespace
}  // namespace wrenholm
