/*
 * Tests write_settings_file and read_settings_file against the fixture's simulated loop, the
 * "settings" executor and the file-operation log. Writes are asked for on the loop but only made
 * when the executor runs. A later write to the same file replaces one not yet started. Each
 * completion is delivered back on the loop. Until a write is made, reading returns the bytes asked
 * for; after it fails, reading returns the old file. settle alternates loop and executor until
 * both are idle.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/settings_file.h"
#include "shell_fixture.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using testing::ShellFixture;
using Strings = std::vector<std::string>;

class SettingsWrites : public ShellFixture {
protected:
    void SetUp() override {
        start();
        // Clearing the file log after start means writes() sees only what the test itself causes.
        sim.files.clear_log();
    }

    [[nodiscard]] std::filesystem::path file() const { return data_dir() / "mini_pos.json"; }

    // The file-system operations that wrote the file.
    [[nodiscard]] Strings writes() const {
        // Only "fs.write_atomically" entries are kept; each marks one write actually made.
        Strings found;
        for (const std::string& entry : sim.files.log()) {
            if (entry.starts_with("fs.write_atomically")) found.push_back(entry);
        }
        return found;
    }

    // The completion stores "ok" or the error message; it holds outcomes by reference, so the
    // vector must outlive every pending write.
    SettingsWritten note(std::vector<std::string>& outcomes) {
        return [&outcomes](Result<void> outcome) { outcomes.push_back(outcome ? "ok" : outcome.error().message); };
    }
};

// Three writes asked for before the executor runs become one write of "three", yet each of the
// three completions still reports ok.
TEST_F(SettingsWrites, TheLoopNeverWritesAndALaterWriteReplacesOneNotStarted) {
    std::vector<std::string> outcomes;
    write_settings_file(*app, file(), "one", note(outcomes));
    write_settings_file(*app, file(), "two", note(outcomes));
    write_settings_file(*app, file(), "three", note(outcomes));
    sim.loop.run_until_idle();
    EXPECT_TRUE(writes().empty()) << "nothing is written on the loop";
    EXPECT_TRUE(outcomes.empty());
    // Until the write has been made, reading gives what was asked for last.
    EXPECT_EQ(read_settings_file(*app, file()), "three");

    // run_executor returns how many tasks it ran: one, because the later writes replaced the
    // earlier ones.
    EXPECT_EQ(sim.workers.run_executor("settings"), 1u);
    ASSERT_EQ(writes().size(), 1u) << "one write, of the last bytes";
    EXPECT_TRUE(writes()[0].ends_with(("/" + testing::app_id() + "/mini_pos.json"))) << writes()[0];
    EXPECT_TRUE(outcomes.empty()) << "outcomes arrive on the loop";
    sim.loop.run_until_idle();
    EXPECT_EQ(outcomes, (Strings{"ok", "ok", "ok"}));
    EXPECT_EQ(settings_file("mini_pos.json"), "three");
}

TEST_F(SettingsWrites, WritesOfOneFileKeepTheirOrder) {
    std::vector<std::string> outcomes;
    write_settings_file(*app, file(), "first", note(outcomes));
    // The first write is made (and fails) before the second is asked for; the second is made after it.
    sim.fail("fs.write_atomically", "disk full (os error 28)");
    EXPECT_EQ(sim.workers.run_executor("settings"), 1u);
    sim.heal("fs.write_atomically");
    write_settings_file(*app, file(), "second", note(outcomes));
    // A write to another file also completes, and the outcomes arrive in the order the writes were
    // asked for.
    write_settings_file(*app, data_dir() / "client-line.txt", "edgeone", note(outcomes));
    EXPECT_EQ(read_settings_file(*app, file()), "second");
    settle();
    EXPECT_EQ(outcomes, (Strings{"disk full (os error 28)", "ok", "ok"}));
    EXPECT_EQ(settings_file("mini_pos.json"), "second");
    EXPECT_EQ(settings_file("client-line.txt"), "edgeone");
}

TEST_F(SettingsWrites, AFailedWriteLeavesTheOldFileToRead) {
    put_settings_file("mini_pos.json", "old");
    std::vector<std::string> outcomes;
    sim.fail("fs.write_atomically", "read-only file system (os error 30)");
    write_settings_file(*app, file(), "new", note(outcomes));
    // The pending bytes are read even though this write is about to fail.
    EXPECT_EQ(read_settings_file(*app, file()), "new");
    settle();
    EXPECT_EQ(outcomes, Strings{"read-only file system (os error 30)"});
    // After the failed atomic write, the file still holds "old".
    EXPECT_EQ(read_settings_file(*app, file()), "old");
    // Reading honours the limit for waiting bytes as for the file.
    sim.heal("fs.write_atomically");
    write_settings_file(*app, file(), "0123456789");
    // Ten pending bytes against a limit of 9 give nullopt, as an over-limit file would.
    EXPECT_EQ(read_settings_file(*app, file(), 9), std::nullopt);
}

TEST_F(SettingsWrites, WritesAskedForBeforeTheAppEndsAreMade) {
    write_settings_file(*app, file(), R"({"x":1,"y":2})");
    // Destroying the app still makes the pending write: the log shows one write, and the real file
    // holds the content.
    app.reset();
    EXPECT_EQ(writes().size(), 1u);
    EXPECT_EQ(sim.real_files.read_small(file(), testing::kTestFileLimit).value_or(std::nullopt), R"({"x":1,"y":2})");
}

}  // namespace
}  // namespace wrenholm
