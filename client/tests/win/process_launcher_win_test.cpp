/*
 * Tests ProcessLauncherWin against a probe executable whose first argument picks what it does. The
 * cases cover input larger than a pipe being echoed back, the output cap, deadlines, a
 * pre-cancelled token, and the job that ends grandchildren when the child is terminated or
 * destroyed. They also cover paths that cannot start and environment reads in UTF-8. The fixture's
 * start records a failed start and returns null, so each test asserts on the pointer before using
 * it.
 */
#include "platform/win/process_launcher_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "framework/cancel_token.h"
#include "platform/win/wide_text.h"
#include "win/win_test_support.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

ProcessCommand probe(std::vector<std::string> arguments) {
    return {utf8_from_wide((test::program_dir() / "wrenholm_win_child_probe.exe").wstring()), std::move(arguments)};
}

// Turns a span into the absolute steady_clock deadline that wait and write_input take.
ProcessDeadline in(std::chrono::milliseconds span) {
    return std::chrono::steady_clock::now() + span;
}

// A bound for waits that end by an event of the child's, not by the deadline.
constexpr auto kGenerous = 60s;

// Waits in short turns, each ending at its deadline, until the child's output holds a whole line (within
// the bound): a child that prints and then never ends, started under Wine on a loaded machine, may take
// seconds to print. Each turn answers all the child has written so far.
Result<ChildExit> wait_for_a_line(ChildProcess& child) {
    const auto bound = in(kGenerous);
    for (;;) {
        // Each turn caps output at 64 bytes. The loop returns on an error, on any outcome other
        // than deadline_passed, once a newline has arrived, or once the 60 s bound has passed.
        auto exit = child.wait(64, in(100ms));
        if (!exit || exit->outcome != ExitOutcome::deadline_passed || exit->output.find('\n') != std::string::npos ||
            std::chrono::steady_clock::now() >= bound) {
            return exit;
        }
    }
}

class ProcessLauncherWinTest : public ::testing::Test {
protected:
    ProcessLauncherWin launcher;

    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments) {
        auto child = launcher.start(probe(std::move(arguments)));
        EXPECT_TRUE(child) << child.error().message;
        return child ? std::move(*child) : nullptr;
    }
};

TEST_F(ProcessLauncherWinTest, InputLargerThanThePipeComesBackWhileTheChildWrites) {
    auto child = start({"echo"});
    ASSERT_TRUE(child && child->has_input());
    std::string input(1 << 20, '\0');
    // Since 7 is odd, i * 7 cycles through all 256 byte values, zero included, so any byte lost or
    // changed over the 1048576 bytes shows up.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7);
    auto written = child->write_input(input, input.size(), in(kGenerous));
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, InputOutcome::written);
    // The cap equals the input size, so the full echo fits without reaching output_over_cap.
    auto exit = child->wait(input.size(), in(kGenerous));
    ASSERT_TRUE(exit) << exit.error().message;
    EXPECT_EQ(exit->outcome, ExitOutcome::exited);
    EXPECT_EQ(exit->output, input);
}

TEST_F(ProcessLauncherWinTest, OutputPastTheCapIsReportedWithTheCappedBytes) {
    auto child = start({"flood", "5000"});
    ASSERT_TRUE(child);
    // The expected result is output_over_cap with exactly 4096 'x' bytes: the output is cut at the
    // cap.
    auto exit = child->wait(4096, in(kGenerous));
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->outcome, ExitOutcome::output_over_cap);
    EXPECT_EQ(exit->output, std::string(4096, 'x'));
}

TEST_F(ProcessLauncherWinTest, ChildThatNeverReadsHoldsTheWriteOnlyUntilTheDeadline) {
    auto child = start({"sleep"});
    ASSERT_TRUE(child);
    // The child never reads, so 1 MiB cannot get through the pipe. At the 500 ms deadline the call
    // reports deadline_passed rather than an error.
    auto written = child->write_input(std::string(1 << 20, 'a'), 0, in(500ms));
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, InputOutcome::deadline_passed);
}

TEST_F(ProcessLauncherWinTest, ChildKilledWithItsJobAtTheDeadline) {
    auto child = start({"spawn-and-sleep"});
    ASSERT_TRUE(child);
    auto exit = wait_for_a_line(*child);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->outcome, ExitOutcome::deadline_passed);
    ASSERT_FALSE(exit->output.empty()) << "the grandchild's id";
    // The child printed the grandchild's id in decimal, and stoul stops at the trailing newline.
    // The grandchild's handle is signalled only once the grandchild ends.
    UniqueHandle grandchild(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(exit->output)));
    ASSERT_TRUE(grandchild);
    child->terminate();
    EXPECT_EQ(WaitForSingleObject(grandchild.get(), 60'000), WAIT_OBJECT_0);
}

TEST_F(ProcessLauncherWinTest, DroppingARunningChildEndsIt) {
    auto child = start({"spawn-and-sleep"});
    ASSERT_TRUE(child);
    auto exit = wait_for_a_line(*child);
    ASSERT_TRUE(exit && !exit->output.empty());
    UniqueHandle grandchild(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(exit->output)));
    ASSERT_TRUE(grandchild);
    // Destroying the child object must end its job too, with no explicit terminate.
    child.reset();
    EXPECT_EQ(WaitForSingleObject(grandchild.get(), 60'000), WAIT_OBJECT_0);
}

TEST_F(ProcessLauncherWinTest, StopTokenEndsWritesAndWaitsLongBeforeTheDeadline) {
    CancelSource stop;
    stop.cancel();
    auto child = start({"sleep"});
    ASSERT_TRUE(child);
    // The token was cancelled before the calls, and the deadlines are 600 s away, so both calls
    // must return deadline_passed at once.
    auto written = child->write_input(std::string(1 << 20, 'a'), 0, in(kGenerous * 10), stop.token());
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, InputOutcome::deadline_passed);
    auto exit = child->wait(64, in(kGenerous * 10), stop.token());
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->outcome, ExitOutcome::deadline_passed);
}

TEST_F(ProcessLauncherWinTest, ProgramsThatCannotStartAreErrors) {
    // A bare file name is an error, as is a missing absolute path.
    EXPECT_FALSE(launcher.start({"wrenholm_win_child_probe.exe", {"echo"}}));
    EXPECT_FALSE(launcher.start({utf8_from_wide((test::program_dir() / "no-such-program.exe").wstring()), {}}));
}

TEST_F(ProcessLauncherWinTest, EnvironmentVariablesAreReadAsTheyAre) {
    // The value is set through the wide API and read back as UTF-8. After it is removed, the
    // lookup gives nullopt rather than an empty string.
    SetEnvironmentVariableW(L"WRENHOLM_TEST_VALUE", L"课 1");
    EXPECT_EQ(launcher.environment_variable("WRENHOLM_TEST_VALUE"), "课 1");
    SetEnvironmentVariableW(L"WRENHOLM_TEST_VALUE", nullptr);
    EXPECT_EQ(launcher.environment_variable("WRENHOLM_TEST_VALUE"), std::nullopt);
}

}  // namespace
}  // namespace wrenholm
