/*
 * Runs run_speech_recognizer against scripted child processes whose time passes on the simulated
 * loop's virtual clock. It covers the order of the input checks, the request written to the child,
 * how the child's JSON output is read, each failure of the child, the 20-second limit counted from
 * the start, and cancellation. Tests that must move the clock while a child waits run the
 * recogniser on a second thread and use wait_until_blocked() before advancing. terminated() reads
 * the shared recorder's log to see whether the child was killed.
 */
#include "companions/speech_recognition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "companions/recognizer_launch.h"
#include "companions/speech_wav.h"
#include "platform/sim/process_launcher_sim.h"
#include "platform/sim/event_loop_sim.h"
#include "platform/sim/sim_recorder.h"
#include "platform/sim/system_sim.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRecognizer = "/opt/asr/zh-recognizer";
constexpr std::string_view kSystemRoot = "C:\\Windows";

// Flattens either outcome into one string, so each case compares a single value.
std::string text_of(const Result<Json>& answer) {
    return answer ? to_json_compact(*answer) : "error: " + answer.error().message;
}

std::string error(std::string_view text) { return "error: " + std::string(text); }

// run_speech_recognizer against scripted children on the simulated loop's virtual clock.
class SpeechRecognizerTest : public ::testing::Test {
protected:
    // Each system finds its recogniser: Linux through the override, Windows under the system root.
    void SetUp() override {
        // Setting both variables lets recognizer_command succeed whichever family
        // SystemSim::kHostFamily names.
        processes.set_environment_variable(std::string(kRecognizerOverrideVariable), std::string(kRecognizer));
        processes.set_environment_variable(std::string(kSystemRootVariable), std::string(kSystemRoot));
    }

    std::string run(std::string wav = base64_encode(testing::make_wav()),
                    std::vector<std::string> names = {"张小明", "王芳"}, RecognizerLimits limits = {},
                    const CancelToken& stop = {}) {
        // Blocks until the child ends or a limit fires, so a child that never exits needs
        // run_in_background.
        return text_of(run_speech_recognizer(processes, SystemSim::kHostFamily, loop, std::move(wav), std::move(names),
                                             limits, stop));
    }

    // Runs on another thread, so that this one can move the virtual clock while the recogniser waits.
    std::future<std::string> run_in_background(std::string wav = base64_encode(testing::make_wav()),
                                               CancelToken stop = {}) {
        // The wav and token are moved into the lambda, so the caller's copies may go out of scope
        // while the thread runs.
        return std::async(std::launch::async, [this, wav = std::move(wav), stop = std::move(stop)] {
            return run(wav, {"张小明", "王芳"}, {}, stop);
        });
    }

    // Waits up to about ten seconds of real time for a child to park; moving the clock before that
    // could fire the limit before the child exists.
    void wait_until_blocked() {
        for (int i = 0; i < 10000 && processes.blocked() == 0; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(processes.blocked(), 1u);
    }

    // Scans the whole log, so a test that reuses the fixture must clear the log first.
    [[nodiscard]] bool terminated() const {
        for (const auto& entry : recorder.log()) {
            if (entry == "process.terminate") return true;
        }
        return false;
    }

    SimRecorder recorder;
    EventLoopSim loop;
    ProcessLauncherSim processes{loop, recorder};
};

TEST_F(SpeechRecognizerTest, ChecksRosterThenLengthThenBase64ThenLayoutBeforeStartingAnything) {
    const std::string valid = base64_encode(testing::make_wav());
    const std::string longest_text(640064, 'A');  // decodes to 480,048 zero bytes: no WAV, but not too long
    struct Case {
        std::string what;
        std::vector<std::string> names;
        std::string wav;
        std::string expected;
    };
    // The first row is both an empty roster and too long, and it reports the roster, so the roster
    // is checked first; the "!" row reports length, not base64, so length is checked before
    // decoding.
    const std::vector<Case> cases = {
        {"empty roster, too long", {}, std::string(640065, 'A'), error(kSpeechRosterInvalid)},
        {"1,001 names", std::vector<std::string>(1001, "李"), valid, error(kSpeechRosterInvalid)},
        {"an empty name", {"张小明", ""}, valid, error(kSpeechRosterInvalid)},
        {"640,065 characters that would not decode", {"李"}, std::string(640064, '!') + "!", error(kSpeechRecordingTooLong)},
        {"640,064 characters", {"李"}, longest_text, error(kSpeechRecordingInvalid)},
        {"no padding", {"李"}, valid.substr(0, valid.find('=')), error(kSpeechRecordingNotBase64)},
        {"a line break", {"李"}, valid.substr(0, 76) + "\r\n" + valid.substr(76), error(kSpeechRecordingNotBase64)},
        {"url-safe alphabet", {"李"}, "-_-_", error(kSpeechRecordingNotBase64)},
        {"stereo", {"李"}, base64_encode(testing::make_wav({.channels = 2})), error(kSpeechRecordingInvalid)},
        {"0.25 s less a byte", {"李"}, base64_encode(testing::make_wav({.file_bytes = 8043})), error(kSpeechRecordingInvalid)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.wav, c.names), c.expected);
    }
    EXPECT_TRUE(processes.started().empty());
    // This guards the no-padding row: if the default WAV's encoding had no "=", that row would
    // test nothing.
    EXPECT_TRUE(valid.ends_with("=")) << "the recording above must need padding";
}

TEST_F(SpeechRecognizerTest, WritesNamesThenWavAndAnswersThePrintedValueWithSortedKeys) {
    // A trailing CRLF after the value is accepted.
    processes.script({.output = "{\"text\":\"张小明加两分\",\"confidence\":0.5}\r\n"});
    const std::string wav = base64_encode(testing::make_wav({.file_bytes = 8044}));
    EXPECT_EQ(run(wav, {"张小明", "王\"芳"}), R"({"confidence":0.5,"text":"张小明加两分"})");
    ASSERT_EQ(processes.started().size(), 1u);
    const auto expected = recognizer_command(SystemSim::kHostFamily, processes);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(processes.started()[0].program, expected->program);
    EXPECT_EQ(processes.started()[0].arguments, expected->arguments);
    // The request is one compact JSON object with "names" before "wav", and a quote inside a name
    // is escaped.
    EXPECT_EQ(processes.inputs()[0], R"({"names":["张小明","王\"芳"],"wav":")" + wav + "\"}");
}

TEST_F(SpeechRecognizerTest, AnswersWhateverJsonTheRecognizerPrintsAndRefusesTheRest) {
    struct Case {
        std::string output;
        std::string expected;
    };
    // Any JSON value is answered with its object keys sorted at every depth; whitespace around the
    // value is ignored.
    const std::vector<Case> cases = {
        {R"({"error":"没有收到识别文字"})", R"({"error":"没有收到识别文字"})"},
        {R"({"z":{"b":1,"a":[{"d":0,"c":0}]},"a":null})", R"({"a":null,"z":{"a":[{"c":0,"d":0}],"b":1}})"},
        {"  42 \n", "42"},
        {"", error(kSpeechOutputInvalid)},
        {"{\"text\":\"a\"} trailing", error(kSpeechOutputInvalid)},
        {"\xEF\xBB\xBF{}", error(kSpeechOutputInvalid)},
        {R"({"text":"a"}{"text":"b"})", error(kSpeechOutputInvalid)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        processes.script({.output = c.output});
        EXPECT_EQ(run(), c.expected);
    }
}

TEST_F(SpeechRecognizerTest, EachFailureOfTheChildHasItsOwnAnswer) {
    // A relative override together with a missing system root leaves no command on either family.
    processes.set_environment_variable(std::string(kRecognizerOverrideVariable), "zh-recognizer");
    processes.set_environment_variable(std::string(kSystemRootVariable), std::nullopt);
    EXPECT_EQ(run(), error(kSpeechRecognizerNotFound));
    // Calling SetUp() again restores both variables for the cases that follow.
    SetUp();

    recorder.fail("process.start", "No such file or directory (os error 2)");
    EXPECT_EQ(run(), error(kSpeechRecognizerNotStarted));
    recorder.heal("process.start");

    // A child that offers no input pipe is reported before anything is written.
    processes.script({.output = "{}", .offers_input = false});
    EXPECT_EQ(run(), error(kSpeechNoInputPipe));

    processes.script({.output = "{}"});
    recorder.fail("process.write", "Input/output error (os error 5)");
    EXPECT_EQ(run(), error(kSpeechInputNotWritten));
    // A failed write ends the child instead of leaving it to wait for its input.
    EXPECT_TRUE(terminated());
    recorder.heal("process.write");

    processes.script({.output = "{}"});
    recorder.fail("process.wait", "Input/output error (os error 5)");
    EXPECT_EQ(run(), error(kSpeechOutputUnreadable));
    recorder.heal("process.wait");

    // 100 spaces plus "{}" is 102 bytes, over the 64-byte cap, so the output is refused even
    // though it is valid JSON.
    processes.script({.output = std::string(100, ' ') + "{}"});
    EXPECT_EQ(text_of(run_speech_recognizer(processes, SystemSim::kHostFamily, loop,
                                            base64_encode(testing::make_wav()), {"李"},
                                            RecognizerLimits{.output_cap = 64})),
              error(kSpeechOutputInvalid));
}

TEST_F(SpeechRecognizerTest, ReadsTheAnswerOfAChildThatExitedWithoutReadingItsInput) {
    processes.script({.output = R"({"error":"未安装"})", .input = ScriptedChild::Input::exits_unread});
    // The output is still read even though the write went unread, and the child is not killed.
    EXPECT_EQ(run(), R"({"error":"未安装"})");
    EXPECT_FALSE(terminated());
}

TEST_F(SpeechRecognizerTest, TerminatesAChildStillRunningTwentySecondsAfterItsStart) {
    processes.script({.output = "{}", .exits_after = std::nullopt});
    auto answer = run_in_background();
    wait_until_blocked();
    // 19,999 ms is one short of the limit, and the 50 ms real wait confirms that no answer has
    // come yet.
    loop.advance(19999ms);
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
    // The last millisecond reaches 20 s after the start, the child is killed, and none is left
    // running.
    loop.advance(1ms);
    EXPECT_EQ(answer.get(), error(kSpeechTimedOut));
    EXPECT_TRUE(terminated());
    EXPECT_EQ(processes.running(), 0u);
}

TEST_F(SpeechRecognizerTest, AChildThatExitsJustInTimeIsAnswered) {
    // A child that exits one millisecond before the limit is answered normally.
    processes.script({.output = R"({"text":"a"})", .exits_after = 19999ms});
    auto answer = run_in_background();
    wait_until_blocked();
    loop.advance(19999ms);
    EXPECT_EQ(answer.get(), R"({"text":"a"})");
}

TEST_F(SpeechRecognizerTest, TheLimitAlsoEndsAChildThatNeverReadsALongRecording) {
    // Three seconds of audio: more than a pipe holds.
    processes.script({.output = "{}", .input = ScriptedChild::Input::never_reads, .exits_after = std::nullopt});
    // 96,000 data bytes is three seconds at 32,000 bytes a second; its base64 is far larger than a
    // pipe buffer, so the write itself blocks until the limit ends it.
    auto answer = run_in_background(base64_encode(testing::make_wav({.file_bytes = 44 + 96000})));
    wait_until_blocked();
    loop.advance(20s);
    EXPECT_EQ(answer.get(), error(kSpeechTimedOut));
    EXPECT_TRUE(terminated());
}

// The client closing cancels the exchange: its exit must not sit out the child's twenty seconds,
// whether the child is still to take the recording or still to answer.
TEST_F(SpeechRecognizerTest, ClosingTheClientEndsTheExchangeWithoutWaitingForTheLimit) {
    struct Case {
        const char* name;
        ScriptedChild::Input input;
        std::size_t wav_bytes;
    };
    for (const Case& row : {Case{"never answers", ScriptedChild::Input::reads, 44 + 16000},
                            Case{"never reads a long recording", ScriptedChild::Input::never_reads, 44 + 96000}}) {
        SCOPED_TRACE(row.name);
        // Clearing the log stops terminated() from seeing the previous row's kill.
        recorder.clear_log();
        processes.script({.output = "{}", .input = row.input, .exits_after = std::nullopt});
        CancelSource closing;
        auto answer = run_in_background(base64_encode(testing::make_wav({.file_bytes = row.wav_bytes})), closing.token());
        wait_until_blocked();
        // The token is cancelled while the virtual clock stands still, so only the cancellation
        // can end the wait.
        closing.cancel();
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        // A cancelled exchange reports the same error as the time limit.
        EXPECT_EQ(answer.get(), error(kSpeechTimedOut));
        EXPECT_TRUE(terminated());
        EXPECT_EQ(processes.running(), 0u);
    }
}

TEST(SpeechRecognizerOutput, AnyReaderErrorBecomesOneSentence) {
    // Whatever message the reader gives, including its position, is replaced by the one fixed
    // sentence.
    EXPECT_EQ(recognizer_output_error(Error("unexpected end of input at line 1, column 1")), kSpeechOutputInvalid);
}

}  // namespace
}  // namespace wrenholm
