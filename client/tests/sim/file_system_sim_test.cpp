/*
 * Checks how FileSystemSim writes paths into its log: a path under the root it was given appears
 * relative to that root with forward slashes, non-ASCII names included, and any other path appears
 * whole in generic form.
 */
#include "platform/sim/file_system_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/path_text.h"
#include "platform/sim/file_system_std.h"
#include "platform/sim/sim_recorder.h"
#include "temp_dir.h"

namespace wrenholm {
namespace {

TEST(FileSystemSimLog, PathsUnderTheRootAreRelativeWithSlashesAndOthersWhole) {
    const test::TempDir dir;
    FileSystemStd real;
    SimRecorder recorder;
    FileSystemSim files{real, recorder, dir.path()};
    // A sibling of the root, so it lies outside and is logged whole.
    const std::filesystem::path outside = dir.path().parent_path() / "elsewhere";

    (void)files.info(dir.path() / "overlay" / path_from_utf8("当前") / "a.js");
    (void)files.info(dir.path() / "..hidden" / "b");  // a name that merely begins with two dots is inside
    (void)files.info(outside);
    EXPECT_EQ(files.log(), (std::vector<std::string>{"fs.info overlay/当前/a.js", "fs.info ..hidden/b",
                                                     "fs.info " + generic_utf8_from_path(outside)}));
}

}  // namespace
}  // namespace wrenholm
