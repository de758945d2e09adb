/*
 * Runs ProcessLauncherPosix against the real program at kStandIn, whose behaviour each test picks
 * through the WRENHOLM_SPEECH_STANDIN_MODE variable that the child inherits. A test starts a
 * child, writes its input with a byte cap and a deadline, then waits for its exit and collected
 * output. It checks the outcome enums for a normal exit, input closed by the child, passed
 * deadlines, a cancel, output past the cap and a process left behind in the child's group.
 * SpeechWithStandInTest drives the whole run_speech_recognizer path with a real-clock loop and
 * compares its compact JSON answer.
 */
#include "platform/posix/process_launcher_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "base/base64.h"
#include "companions/recognizer_launch.h"
#include "companions/speech_recognition.h"
#include "companions/speech_wav.h"
#include "bounded_wait.h"
#include "posix/posix_test_support.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Path of the program the tests start; start accepts only absolute paths that exist, as the first
// test shows.
constexpr std::string_view kStandIn = WRENHOLM_SPEECH_STANDIN;
// 1 MiB, the cap passed to every write and wait; the flood mode's output is cut to exactly this
// size.
constexpr std::size_t kCap = 1024 * 1024;
// A bound for what a started stand-in does before it answers or ends: a sanitized process start on a
// loaded machine. Each wait ends as soon as the child has done it.
constexpr auto kChildBound = test::kSafetyTimeout;

// The stand-in reads its behaviour from the environment it inherits.
class StandInMode {
public:
    // Only the value present when a child starts matters, since the child copies the environment
    // then; a later mode overwrites an earlier one, and either destructor unsets the variable
    // rather than restoring it.
    explicit StandInMode(const char* mode) { ::setenv("WRENHOLM_SPEECH_STANDIN_MODE", mode, 1); }
    ~StandInMode() { ::unsetenv("WRENHOLM_SPEECH_STANDIN_MODE"); }
    StandInMode(const StandInMode&) = delete;
    StandInMode& operator=(const StandInMode&) = delete;
};

// The real clock, for code that measures its deadlines on the loop's.
class RealClockLoop final : public EventLoop {
public:
    // Posted tasks and timers are dropped and run returns at once; only now gives a real reading,
    // from the steady clock.
    void post(Task) override {}
    TimerId post_after(std::chrono::milliseconds, Task) override { return 0; }
    void cancel_timer(TimerId) override {}
    [[nodiscard]] bool is_loop_thread() const override { return false; }
    [[nodiscard]] Clock::time_point now() const override { return Clock::now(); }
    int run(Task) override { return 0; }
    void exit(int) override {}
};

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool process_ended(pid_t pid) {
    // An empty text is taken as the /proc entry being gone, which counts as ended.
    const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    // The command name sits in parentheses and may itself hold ')', so the last ')' is searched
    // for; the state letter is two characters after it, past a space. For "123 (sh) Z 1 ...",
    // after_name + 2 points at Z.
    const auto after_name = stat.rfind(')');
    return after_name != std::string::npos && stat.substr(after_name + 2, 1) == "Z";
}

class ProcessLauncherPosixTest : public ::testing::Test {
protected:
    // Returns null when start fails, after recording a non-fatal failure with the error text, so
    // callers still assert on the pointer themselves.
    std::unique_ptr<ChildProcess> start_stand_in() {
        auto child = launcher.start(ProcessCommand{std::string(kStandIn), {}});
        EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
        return child ? std::move(*child) : nullptr;
    }

    // One extra environment entry, which environment_variable reads back in the first test.
    ProcessLauncherPosix launcher{{{"WRENHOLM_SPEECH_RECOGNIZER", std::string(kStandIn)}}};
};

TEST_F(ProcessLauncherPosixTest, StartsOnlyAbsolutePathsThatExist) {
    // A relative name is refused with its own message; a missing absolute path fails instead with
    // the OS text for ENOENT.
    const auto relative = launcher.start(ProcessCommand{"wrenholm-speech-standin", {}});
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().message, "not an absolute program path: wrenholm-speech-standin");
    const auto missing = launcher.start(ProcessCommand{"/nonexistent/recognizer", {}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    EXPECT_EQ(launcher.environment_variable("WRENHOLM_SPEECH_RECOGNIZER"), std::string(kStandIn));
    EXPECT_EQ(launcher.environment_variable("WRENHOLM_NOT_SET"), std::nullopt);
}

TEST_F(ProcessLauncherPosixTest, WritesInputAndReadsTheWholeAnswer) {
    StandInMode mode("canned");
    auto child = start_stand_in();
    ASSERT_TRUE(child && child->has_input());
    // One deadline is shared by the write and the wait, so time spent writing shortens the wait.
    const auto deadline = Clock::now() + kChildBound;
    EXPECT_EQ(child->write_input(R"({"names":["王芳"],"wav":"AAAA"})", kCap, deadline), InputOutcome::written);
    // Once the whole input is written the child's input is closed, so has_input turns false.
    EXPECT_FALSE(child->has_input());
    const auto exit = child->wait(kCap, deadline);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->outcome, ExitOutcome::exited);
    EXPECT_EQ(exit->output, "{\"text\":\"王芳加两分\",\"confidence\":0.875}\n");
}

TEST_F(ProcessLauncherPosixTest, AChildThatExitsUnreadClosesThePipeAndItsAnswerIsStillRead) {
    auto child = start_stand_in();  // the default: answers at once, reads nothing
    ASSERT_TRUE(child);
    const auto deadline = Clock::now() + kChildBound;
    // 2 MiB is more than a pipe holds and this child reads none of it, so the write ends only when
    // the child exits and its end closes, which gives closed_by_child rather than written.
    EXPECT_EQ(child->write_input(std::string(2 * 1024 * 1024, 'x'), kCap, deadline), InputOutcome::closed_by_child);
    const auto exit = child->wait(kCap, deadline);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->outcome, ExitOutcome::exited);
    // Only the prefix is checked: the default mode answers with an error object.
    EXPECT_TRUE(exit->output.starts_with("{\"error\":")) << exit->output;
}

TEST_F(ProcessLauncherPosixTest, DeadlinesEndWritingToAChildThatNeverReadsAndWaitingForOneThatNeverExits) {
    {
        StandInMode mode("stall");
        auto child = start_stand_in();
        ASSERT_TRUE(child);
        const auto began = Clock::now();
        // Stall mode never reads, so a 1 MiB write fills the pipe and must end at the 300 ms
        // deadline, no sooner (checked next) and far within the 30 s bound.
        EXPECT_EQ(child->write_input(std::string(1024 * 1024, 'x'), kCap, began + 300ms), InputOutcome::deadline_passed);
        EXPECT_GE(Clock::now() - began, 300ms);
        EXPECT_LT(Clock::now() - began, 30s);
        child->terminate();
    }
    {
        StandInMode mode("hang");
        auto child = start_stand_in();
        ASSERT_TRUE(child);
        const auto began = Clock::now();
        // A short input fits in the pipe, so the write succeeds although hang never answers; only
        // the wait then meets its 300 ms deadline.
        EXPECT_EQ(child->write_input("{}", kCap, began + kChildBound), InputOutcome::written);
        const auto exit = child->wait(kCap, began + 300ms);
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(exit->outcome, ExitOutcome::deadline_passed);
        EXPECT_LT(Clock::now() - began, 30s);
    }  // dropped while running: terminated and reaped
}

TEST_F(ProcessLauncherPosixTest, ACancelledStopEndsWritingAndWaitingLongBeforeTheDeadline) {
    // The exchange reads the launcher's clock each time it looks at its deadline, between its waits on the
    // child: a cancel given after the third reading of one call arrives while that call waits.
    auto readings = std::make_shared<std::atomic<int>>(0);
    // Each clock reading bumps the counter, so another thread can tell how far a call has got; the
    // counter is shared because both this lambda and the closer thread hold it.
    ProcessLauncherPosix counted({}, [readings] {
        ++*readings;
        return Clock::now();
    });
    for (const char* name : {"stall", "hang"}) {
        SCOPED_TRACE(name);
        StandInMode mode(name);
        auto started = counted.start(ProcessCommand{std::string(kStandIn), {}});
        ASSERT_TRUE(started.has_value()) << started.error().message;
        auto& child = *started;
        const bool stalls = std::string_view(name) == "stall";
        CancelSource closing;
        // Declared after closing, so it is joined before closing is destroyed; the thread holds a
        // reference to closing.
        std::jthread closer;
        const auto cancel_once_waiting = [&] {
            // from is taken when the closer starts, so three readings past it mean that the call
            // now running has looked at its deadline three times and is waiting.
            closer = std::jthread([&closing, readings, from = readings->load()] {
                (void)bounded::poll_until([&] { return readings->load() >= from + 3; }, kChildBound);
                // If the readings never come, the cancel still fires once the bound runs out.
                closing.cancel();
            });
        };
        const auto began = Clock::now();
        bool cancelled_before_the_end = false;
        if (stalls) {
            // For stall the closer starts before the write, because the write is the call that
            // blocks; for hang it starts after the write and before the wait.
            cancel_once_waiting();
            // A cancel reports the same outcome as a passed deadline; the 60 s deadline lies past
            // the 30 s bound checked below, so only the cancel can end the call in time.
            EXPECT_EQ(child->write_input(std::string(1024 * 1024, 'x'), kCap, began + 60s, closing.token()),
                      InputOutcome::deadline_passed);
            // Read straight after the call returns: false here means the call ended by itself
            // before the cancel came.
            cancelled_before_the_end = closing.cancelled();
        } else {
            EXPECT_EQ(child->write_input("{}", kCap, began + 60s), InputOutcome::written);
            cancel_once_waiting();
            const auto exit = child->wait(kCap, began + 60s, closing.token());
            cancelled_before_the_end = closing.cancelled();
            ASSERT_TRUE(exit.has_value());
            EXPECT_EQ(exit->outcome, ExitOutcome::deadline_passed);
        }
        EXPECT_TRUE(cancelled_before_the_end) << "the call ended before it was cancelled";
        EXPECT_LT(Clock::now() - began, 30s);
    }
}

TEST_F(ProcessLauncherPosixTest, OutputBeyondTheCapStopsTheWait) {
    StandInMode mode("flood");
    auto child = start_stand_in();
    ASSERT_TRUE(child);
    const auto deadline = Clock::now() + kChildBound;
    ASSERT_EQ(child->write_input("{}", kCap, deadline), InputOutcome::written);
    const auto exit = child->wait(kCap, deadline);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->outcome, ExitOutcome::output_over_cap);
    // The output is cut at exactly the cap, and the wait stops with output_over_cap instead of
    // reading on.
    EXPECT_EQ(exit->output.size(), kCap);
}

TEST_F(ProcessLauncherPosixTest, TerminatingKillsWhatTheChildLeftInItsGroup) {
    test::TempDir dir;
    const auto pid_file = dir / "orphan.pid";
    ::setenv("WRENHOLM_SPEECH_STANDIN_PID_FILE", pid_file.c_str(), 1);
    StandInMode mode("orphan");
    // The pid-file variable must be set while start runs, since the child copies the environment
    // then; it is unset right after so that later children do not get it.
    auto child = start_stand_in();
    ::unsetenv("WRENHOLM_SPEECH_STANDIN_PID_FILE");
    ASSERT_TRUE(child);
    ASSERT_EQ(child->write_input("{}", kCap, Clock::now() + kChildBound), InputOutcome::written);
    // The stand-in writes the leftover's pid as a line, then ends; the leftover lives on in the group the
    // stand-in led, as a zombie nobody has reaped yet.
    std::string pid_line;
    ASSERT_TRUE(bounded::poll_until([&] {
        pid_line = test::read_text(pid_file);
        return pid_line.ends_with('\n');
    }, kChildBound)) << "no pid of a leftover process: \"" << pid_line << "\"";
    const pid_t orphan = std::stoi(pid_line);
    const pid_t stand_in = ::getpgid(orphan);
    ASSERT_GT(stand_in, 0);
    ASSERT_TRUE(bounded::poll_until([&] { return process_ended(stand_in); }, kChildBound)) << "the stand-in did not end";
    // The leftover process holds the output open, so the exchange never ends by itself.
    const auto exit = child->wait(kCap, Clock::now() + 500ms);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->outcome, ExitOutcome::deadline_passed);
    // The deadline passing does not end the leftover; only terminate does.
    EXPECT_FALSE(process_ended(orphan));
    // terminate reaches the whole group, so the leftover is killed although it is not the direct
    // child.
    child->terminate();
    EXPECT_TRUE(bounded::poll_until([&] { return process_ended(orphan); }, kChildBound));
}

TEST_F(ProcessLauncherPosixTest, AChildInheritsNoPipeOfAnother) {
    StandInMode canned("canned");
    auto first = start_stand_in();
    ASSERT_TRUE(first);
    // Started while the first one's input is still open: were that end inherited, the first child
    // would never see the end of its input.
    StandInMode hang("hang");
    auto second = start_stand_in();
    ASSERT_TRUE(second);
    const auto deadline = Clock::now() + kChildBound;
    ASSERT_EQ(first->write_input(R"({"names":["李"],"wav":""})", kCap, deadline), InputOutcome::written);
    const auto exit = first->wait(kCap, deadline);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->outcome, ExitOutcome::exited);
    EXPECT_TRUE(exit->output.starts_with("{\"text\":\"李加两分\"")) << exit->output;
}

// The whole recognition with the stand-in as the recogniser.
class SpeechWithStandInTest : public ProcessLauncherPosixTest {
protected:
    // Builds a WAV of wav_bytes file bytes and sends it base64-encoded, with two names and the
    // time limit, through the launcher. It returns the compact JSON answer, or the error message
    // prefixed with "error: ", so a single string comparison covers both results.
    std::string recognize(std::size_t wav_bytes, std::chrono::milliseconds limit = kChildBound) {
        const auto answer = run_speech_recognizer(launcher, OsFamily::Linux, clock,
                                                  base64_encode(testing::make_wav({.file_bytes = wav_bytes})),
                                                  {"张小明", "王芳"}, RecognizerLimits{.time_limit = limit});
        return answer ? to_json_compact(*answer) : "error: " + answer.error().message;
    }

    RealClockLoop clock;
};

TEST_F(SpeechWithStandInTest, AnswersThatNoRecognizerIsInstalledForShortAndLongRecordings) {
    const std::string expected = R"({"error":"本机没有安装中文（简体）语音识别程序，暂时无法使用语音记分"})";
    // No mode is set, so the default answer is expected whatever the recording's size.
    EXPECT_EQ(recognize(8044), expected);
    EXPECT_EQ(recognize(480044), expected);  // far more than a pipe holds: the write finds it closed
}

TEST_F(SpeechWithStandInTest, EachTestModeGetsItsAnswer) {
    {
        StandInMode mode("canned");
        // to_json_compact puts confidence before text here, while the raw child output in
        // WritesInputAndReadsTheWholeAnswer had text first.
        EXPECT_EQ(recognize(8044), R"({"confidence":0.875,"text":"张小明加两分"})");
    }
    {
        StandInMode mode("invalid");
        // Output that is not a valid answer becomes kSpeechOutputInvalid.
        EXPECT_EQ(recognize(8044), "error: " + std::string(kSpeechOutputInvalid));
    }
    {
        StandInMode mode("hang");
        const auto began = Clock::now();
        // A 300 ms limit against a child that never answers turns into kSpeechTimedOut, well
        // within the 30 s bound.
        EXPECT_EQ(recognize(8044, 300ms), "error: " + std::string(kSpeechTimedOut));
        EXPECT_LT(Clock::now() - began, 30s);
    }
    {
        StandInMode mode("stall");
        const auto began = Clock::now();
        // The large recording is needed here: stall never reads, so only an input bigger than the
        // pipe blocks the write and lets the limit end it during writing.
        EXPECT_EQ(recognize(480044, 300ms), "error: " + std::string(kSpeechTimedOut));
        EXPECT_LT(Clock::now() - began, 30s);
    }
}

}  // namespace
}  // namespace wrenholm
