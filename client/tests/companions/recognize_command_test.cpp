/*
 * Drives pet_widget_recognize end to end: a page call from a simulated window goes through the
 * companion routes, runs as a job on real worker threads, and starts a scripted recogniser child
 * whose timing follows the simulated loop's virtual clock. The fixture builds an App with three
 * windows and a SpeechState, and tests read that state's busy() to check the one recognition slot.
 * A call is made with recognize(), and settle() then pumps the loop until the answer arrives.
 * wait_until_blocked() holds the test until a child is parked in the launcher.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/base64.h"
#include "companions/companion_routes.h"
#include "companions/recognizer_launch.h"
#include "companions/speech_recognition.h"
#include "companions/speech_state.h"
#include "companions/speech_wav.h"
#include "framework/app_fixture.h"
#include "platform/sim/platform_sim.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

// pet_widget_recognize through the companions' routes, its jobs on real worker threads and its
// recognisers scripted on the virtual clock.
class RecognizeCommandTest : public ::testing::Test {
protected:
    void SetUp() override { start(sim.ports()); }

    void start(Platform ports) {
        // Both variables are set so that a recogniser command is found whichever family the
        // simulated host reports: the override serves Linux and the system root serves Windows.
        sim.processes.set_environment_variable(std::string(kRecognizerOverrideVariable), "/opt/asr/zh-recognizer");
        sim.processes.set_environment_variable(std::string(kSystemRootVariable), "C:\\Windows");
        AppSetup setup = testing::client_setup();
        setup.access = std::make_shared<testing::RuleAccess>();
        // "mini" is the widget window the default calls come from, "main" is a second accepted
        // caller, and "picker" is the window the caller check refuses.
        setup.startup_windows = {testing::window_spec("main", "index.html", false),
                                 testing::window_spec("mini", "pet-widget.html", false),
                                 testing::window_spec("picker", "native/picker.html", false)};
        setup.on_command = [](App& running, Invocation& call) {
            return dispatch_with(companion_command_routes(), running, call);
        };
        // Registers the SpeechState that holds the busy slot read by busy().
        setup.setup = [](App& running) -> Result<void> {
            running.manage(std::make_shared<SpeechState>());
            return {};
        };
        setup.log = [](std::string_view) {};
        app = std::make_unique<App>(ports, std::move(setup));
        app->run();
        // Drains the startup work so that every test begins with the app already running.
        sim.loop.run_until_idle();
    }

    void TearDown() override {
        // Children left blocked are released before the join; otherwise a worker waiting on one
        // would keep join() from returning.
        sim.processes.release_all();
        sim.workers.join();
    }

    std::shared_ptr<SimPageCall> recognize(std::string_view label = "mini", std::string args = "") {
        // The default body is a valid base64 WAV with a one-name roster, so only the label varies
        // between callers.
        if (args.empty()) args = R"({"wav":")" + base64_encode(testing::make_wav()) + R"(","names":["张小明"]})";
        auto handle = sim.desktop.page_call(label, "pet_widget_recognize", args);
        sim.loop.run_until_idle();
        return handle;
    }

    // Lets the loop deliver what the workers answer, for up to ten seconds of real time.
    void settle(const std::shared_ptr<SimPageCall>& handle) {
        // Up to 10,000 rounds with a 1 ms sleep between them gives roughly ten seconds of real
        // time for a worker thread to post its answer back to the loop.
        for (int i = 0; i < 10000 && !handle->settled(); ++i) {
            sim.loop.run_until_idle();
            if (!handle->settled()) std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(handle->settled());
    }

    void wait_until_blocked(std::size_t count) {
        // blocked() counts children parked in the simulated launcher, which shows that a worker
        // has reached the child and is waiting on it.
        for (int i = 0; i < 10000 && sim.processes.blocked() < count; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(sim.processes.blocked(), count);
    }

    [[nodiscard]] bool busy() const { return app->state<SpeechState>()->busy(); }

    // Threads mode runs jobs on real threads, so a blocked child holds its worker while the test
    // thread keeps pumping the loop.
    PlatformSim sim{WorkerPoolSim::Mode::Threads};
    std::unique_ptr<App> app;
};

TEST_F(RecognizeCommandTest, AnswersTheRecognizersValueToTheWidget) {
    sim.processes.script({.output = R"({"text":"张小明加两分","confidence":1})"});
    const auto call = recognize();
    settle(call);
    EXPECT_TRUE(call->ok);
    // The keys come back sorted ("confidence" before "text"), not in the order the recogniser
    // printed them.
    EXPECT_EQ(to_json_compact(call->value), R"({"confidence":1,"text":"张小明加两分"})");
    EXPECT_FALSE(busy());
}

TEST_F(RecognizeCommandTest, RefusesOtherCallersAndBadArgumentsWithoutTakingTheSlot) {
    struct Case {
        std::string label;
        std::string args;
        std::string expected;
    };
    // The first row fails the caller check, and the other two fail argument parsing, one on a
    // missing key and one on a wrong type.
    const std::vector<Case> cases = {
        {"picker", "", std::string(kSpeechWrongCaller)},
        {"mini", R"({"names":["李"]})",
         "invalid args `wav` for command `pet_widget_recognize`: command pet_widget_recognize missing required key wav"},
        {"mini", R"({"wav":"","names":"李"})",
         "invalid args `names` for command `pet_widget_recognize`: invalid type: string \"李\", expected a sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + " " + c.args);
        const auto call = recognize(c.label, c.args);
        settle(call);
        EXPECT_EQ(call->error(), c.expected);
        EXPECT_FALSE(busy());
    }
    // None of the refused calls reached the launcher.
    EXPECT_TRUE(sim.processes.started().empty());
}

TEST_F(RecognizeCommandTest, ASecondCallIsRefusedAtOnceWhileTheFirstRuns) {
    // Without exits_after the child runs until release_all(), which keeps the first call in
    // progress.
    sim.processes.script({.output = R"({"text":"一"})", .exits_after = std::nullopt});
    const auto first = recognize("mini");
    wait_until_blocked(1);
    // Comes from a different window than the first call, so the refusal is caused by the busy slot
    // and not by the caller.
    const auto second = recognize("main");
    settle(second);
    EXPECT_EQ(second->error(), kSpeechBusy);
    EXPECT_FALSE(first->settled());
    EXPECT_TRUE(busy());

    sim.processes.release_all();
    settle(first);
    EXPECT_EQ(to_json_compact(first->value), R"({"text":"一"})");
    EXPECT_FALSE(busy());

    sim.processes.script({.output = R"({"text":"二"})"});
    const auto third = recognize("main");
    settle(third);
    EXPECT_EQ(to_json_compact(third->value), R"({"text":"二"})");
    // Only the first and third calls started a child; the refused second call started none.
    EXPECT_EQ(sim.processes.started().size(), 2u);
}

TEST_F(RecognizeCommandTest, AfterATimeOutTheNextCallIsAccepted) {
    sim.processes.script({.output = "{}", .exits_after = std::nullopt});
    const auto first = recognize();
    wait_until_blocked(1);
    // Moving the virtual clock 20 s past the start reaches the recogniser's limit, and the blocked
    // child is ended.
    sim.loop.advance(20s);
    settle(first);
    EXPECT_EQ(first->error(), kSpeechTimedOut);
    EXPECT_FALSE(busy());

    // "[]" is accepted as an answer because any JSON value the recogniser prints is passed
    // through.
    sim.processes.script({.output = "[]"});
    const auto next = recognize();
    settle(next);
    EXPECT_EQ(to_json_compact(next->value), "[]");
}

TEST_F(RecognizeCommandTest, FailedChecksGiveTheSlotBack) {
    // "AAAA" is valid base64 but decodes to three zero bytes, which is not a WAV, so the call
    // fails after argument parsing has accepted it.
    const auto call = recognize("mini", R"({"wav":"AAAA","names":["李"]})");
    settle(call);
    EXPECT_EQ(call->error(), kSpeechRecordingInvalid);
    EXPECT_FALSE(busy());
}

TEST(RecognizeCommandDropped, AJobThatNeverRunsAnswersAsFailedAndGivesTheSlotBack) {
    PlatformSim sim;
    // A pool in its default mode keeps the job queued and unrun, so the test controls whether it
    // ever runs.
    auto pool = std::make_unique<WorkerPoolSim>();
    Platform ports = sim.ports();
    // The app uses the same simulated ports except for this pool.
    Platform with_pool{ports.loop, *pool, ports.desktop, ports.dialogs,
                       ports.system, ports.files, ports.http, ports.processes};
    AppSetup setup = testing::client_setup();
    setup.access = std::make_shared<testing::RuleAccess>();
    setup.startup_windows = {testing::window_spec("mini", "pet-widget.html", false)};
    setup.on_command = [](App& running, Invocation& call) { return dispatch_with(companion_command_routes(), running, call); };
    setup.setup = [](App& running) -> Result<void> {
        running.manage(std::make_shared<SpeechState>());
        return {};
    };
    App app(with_pool, std::move(setup));
    app.run();
    sim.loop.run_until_idle();

    const auto call = sim.desktop.page_call(
        "mini", "pet_widget_recognize", R"({"wav":")" + base64_encode(testing::make_wav()) + R"(","names":["李"]})");
    sim.loop.run_until_idle();
    // The slot is taken as soon as the job is queued, before the job runs.
    EXPECT_TRUE(app.state<SpeechState>()->busy());
    EXPECT_EQ(pool->pending(), 1u);
    pool->shut_down();  // the job is dropped unrun
    sim.loop.run_until_idle();
    EXPECT_EQ(call->error(), kSpeechJobFailed);
    EXPECT_FALSE(app.state<SpeechState>()->busy());
}

}  // namespace
}  // namespace wrenholm
