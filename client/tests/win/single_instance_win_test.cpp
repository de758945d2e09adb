/*
 * Checks two things: the text that carries a launch's working folder and arguments from one
 * process to another, and how SingleInstanceWin behaves when a second process starts. The text
 * tests decode fixed byte strings and round-trip an encoded launch. The cross-process tests start
 * the launch probe with the identifier, the startup lock's name and a mode, then compare its exit
 * code with the expected role. In some tests this process claims first, so the probe's arguments
 * reach the claim's callback here, and the test can check them.
 */
#include "platform/win/single_instance_win.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win/handover_text.h"
#include "platform/win/process_arguments_win.h"
#include "platform/win/startup_lock_win.h"
#include "platform/win/wide_text.h"
#include "win/win_test_support.h"

namespace wrenholm {
namespace {

using test::program_dir;
using test::pump_until_exit;
using test::start_program;
using test::unique_name;

// Exit codes of the probe: 0 when it handed its launch to a running primary, 3 when it went on as
// a client instead.
constexpr DWORD kHandedOver = 0;
constexpr DWORD kBecameClient = 3;

std::filesystem::path probe() {
    return program_dir() / "wrenholm_win_launch_probe.exe";
}

TEST(HandoverText, ReadsWhatOtherVersionsSend) {
    struct Case {
        std::string data;
        LaunchArguments expected;
    };
    // Worked case: "C:\\w|a\0|b" is 9 bytes; decoding stops at the NUL, so "C:\\w|a" splits into
    // cwd "C:\\w" and the single argument "a". Likewise "|a||b|" gives an empty cwd and four
    // arguments, two of them empty.
    const Case cases[] = {
        {std::string("C:\\work|C:\\app.exe|--autostart") + '\0', {"C:\\work", {"C:\\app.exe", "--autostart"}}},
        // Everything after the first NUL is ignored, and data without one ends where it ends.
        {std::string("C:\\w|a\0|b", 9), {"C:\\w", {"a"}}},
        {"C:\\w|a", {"C:\\w", {"a"}}},
        // Empty fields are kept; a bar inside an argument splits it, as the senders' format has it.
        {std::string("|a||b|\0", 7), {"", {"a", "", "b", ""}}},
        {std::string("C:\\w\0", 5), {"C:\\w", {}}},
        {"", {"", {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_handover_text(c.data), c.expected) << c.data;
    }
}

// The encoded text carries exactly one NUL, counted in the string's size, and non-ASCII and spaced
// arguments survive the round trip as UTF-8.
TEST(HandoverText, EndsWithOneCountedNul) {
    const LaunchArguments launch{"D:\\课", {"D:\\w.exe", "--x=1", "两 字"}};
    const std::string text = encode_handover_text(launch);
    EXPECT_EQ(text, std::string("D:\\课|D:\\w.exe|--x=1|两 字") + '\0');
    EXPECT_EQ(decode_handover_text(text), launch);
}

// Each test gets its own identifier and session-local lock name, so one test's objects never meet
// another's. The probe is started in cwd so the folder it hands over can be compared.
class SingleInstanceAcrossProcesses : public ::testing::Test {
protected:
    std::string identifier = unique_name("si");
    std::string lock_name = "Local\\" + unique_name("startup");
    std::filesystem::path cwd = std::filesystem::temp_directory_path() / "wrenholm-launch-cwd";

    void SetUp() override { std::filesystem::create_directories(cwd); }
};

TEST_F(SingleInstanceAcrossProcesses, LaterLaunchWaitsForTheLockThenHandsOverAndEnds) {
    auto lock = acquire_startup_lock_win(lock_name);
    ASSERT_TRUE(lock) << lock.error().message;
    std::vector<LaunchArguments> received;
    SingleInstanceWin running;
    auto role = running.claim(identifier, {current_directory_win(), process_arguments_win()},
                              [&](std::vector<std::string> args, std::string dir) {
                                  received.push_back({std::move(dir), std::move(args)});
                              });
    ASSERT_TRUE(role) << role.error().message;
    ASSERT_EQ(*role, SingleInstanceRole::Primary);

    auto later = start_program(probe(), {wide_from_utf8(identifier), wide_from_utf8(lock_name), L"handover",
                                         L"--autostart=yes", L"两 字"},
                               cwd);
    ASSERT_TRUE(later);
    lock->reset();
    EXPECT_EQ(pump_until_exit(later.get()), kHandedOver);

    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(std::filesystem::path(wide_from_utf8(received[0].cwd)), cwd);
    // Six arguments: the probe's own path first, then the five passed to start_program.
    ASSERT_EQ(received[0].args.size(), 6u);
    EXPECT_EQ(std::filesystem::path(wide_from_utf8(received[0].args[0])), probe());
    EXPECT_EQ(std::vector<std::string>(received[0].args.begin() + 1, received[0].args.end()),
              (std::vector<std::string>{identifier, lock_name, "handover", "--autostart=yes", "两 字"}));
}

// Once the primary has released its claim, the probe does not hand over; it exits with the client
// code.
TEST_F(SingleInstanceAcrossProcesses, AfterReleaseALaterLaunchBecomesTheClient) {
    SingleInstanceWin running;
    ASSERT_TRUE(running.claim(identifier, {}, {}));
    running.release();
    auto later = start_program(probe(), {wide_from_utf8(identifier), wide_from_utf8(lock_name), L"handover"}, cwd);
    ASSERT_TRUE(later);
    EXPECT_EQ(pump_until_exit(later.get()), kBecameClient);
}

TEST_F(SingleInstanceAcrossProcesses, MutexWithoutItsWindowLetsTheLaterLaunchStartAsAClient) {
    // This process owns a mutex with the "-sim" suffix but has no window. The probe must still end
    // as a client instead of waiting or handing over.
    UniqueHandle foreign(CreateMutexW(nullptr, TRUE, wide_from_utf8(identifier + "-sim").c_str()));
    ASSERT_TRUE(foreign);
    auto later = start_program(probe(), {wide_from_utf8(identifier), wide_from_utf8(lock_name), L"handover"}, cwd);
    ASSERT_TRUE(later);
    EXPECT_EQ(pump_until_exit(later.get()), kBecameClient);
}

TEST_F(SingleInstanceAcrossProcesses, StartupLockAbandonedByADeadHolderIsTaken) {
    // The probe takes the lock and ends with exit code 7 without releasing it. Acquiring it here
    // afterwards must still succeed.
    auto holder = start_program(probe(), {wide_from_utf8(identifier), wide_from_utf8(lock_name), L"hold-lock-and-die"}, cwd);
    ASSERT_TRUE(holder);
    ASSERT_EQ(pump_until_exit(holder.get()), 7u);
    auto lock = acquire_startup_lock_win(lock_name);
    EXPECT_TRUE(lock) << lock.error().message;
}

// After release and reclaim, the callback given to the first claim is still the one that answers.
// So exactly one call arrives, from the one later launch.
TEST_F(SingleInstanceAcrossProcesses, ReclaimAnswersLaterLaunchesAgain) {
    int calls = 0;
    SingleInstanceWin running;
    ASSERT_TRUE(running.claim(identifier, {}, [&](std::vector<std::string>, std::string) { ++calls; }));
    running.release();
    auto again = running.reclaim();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, SingleInstanceRole::Primary);
    auto later = start_program(probe(), {wide_from_utf8(identifier), wide_from_utf8(lock_name), L"handover"}, cwd);
    ASSERT_TRUE(later);
    EXPECT_EQ(pump_until_exit(later.get()), kHandedOver);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace wrenholm
