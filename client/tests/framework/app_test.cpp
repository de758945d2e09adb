#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "bounded_wait.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::window_spec;

struct Counter {
    int value = 0;
};
struct Flag {
    bool on = false;
};

TEST_F(AppFixture, StatesAreRegisteredOncePerTypeAndFoundFromAnyThread) {
    start(base_setup());
    EXPECT_EQ(app->state<Counter>(), nullptr);
    auto first = std::make_shared<Counter>(Counter{1});
    EXPECT_TRUE(app->manage(first));
    EXPECT_FALSE(app->manage(std::make_shared<Counter>(Counter{2})));
    EXPECT_FALSE(app->manage(std::shared_ptr<Flag>()));
    EXPECT_EQ(app->state<Counter>(), first);
    EXPECT_EQ(app->state<Flag>(), nullptr);

    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (app->manage(std::make_shared<Flag>())) ++winners;
            EXPECT_NE(app->state<Counter>(), nullptr);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(winners.load(), 1);
}

TEST_F(AppFixture, CreatesTheStartUpWindowsInOrderThenRunsTheSetupStepOnce) {
    AppSetup setup = base_setup();
    setup.startup_windows = {window_spec("mini", "pet-widget.html", false), window_spec("picker", "native/picker.html", false)};
    int setup_runs = 0;
    std::vector<std::string> log_at_setup;
    setup.setup = [&](App& the_app) -> Result<void> {
        ++setup_runs;
        log_at_setup = sim.log();
        EXPECT_NE(the_app.window("mini"), nullptr);
        EXPECT_EQ(the_app.window("main"), nullptr);
        return {};
    };
    EXPECT_EQ(start(std::move(setup)), EventLoopSim::kStillRunning);
    EXPECT_EQ(setup_runs, 1);
    EXPECT_EQ(log_at_setup, (std::vector<std::string>{"mini.create", "picker.create"}));
    EXPECT_FALSE(sim.desktop.sim_window("mini")->visible());
    EXPECT_EQ(sim.desktop.sim_window("picker")->sim_webview().url(), "http://wrenholm.localhost/native/picker.html");
    EXPECT_TRUE(fatal_messages.empty());
}

// What the setup step owns (the start-up lock) must be released before the process ends.
TEST_F(AppFixture, ASetupErrorIsFatalAfterTheStepIsReleased) {
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    bool released_before_fatal = false;
    AppSetup setup = base_setup();
    setup.setup = [held = std::move(owned)](App&) -> Result<void> { return fail("tray: no host"); };
    setup.on_fatal = [&](const std::string& message) {
        fatal_messages.push_back(message);
        released_before_fatal = watch.expired();
    };
    EXPECT_EQ(start(std::move(setup)), kFatalExitCode);
    EXPECT_EQ(fatal_messages,
              std::vector<std::string>{"Failed to setup app: error encountered during setup hook: tray: no host"});
    EXPECT_TRUE(released_before_fatal);
}

TEST_F(AppFixture, AStartUpWindowFailureIsFatalAndTheSetupStepNeverRuns) {
    sim.fail("picker.create", "no display");
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    bool ran = false;
    AppSetup setup = base_setup();
    setup.startup_windows = {window_spec("mini"), window_spec("picker"), window_spec("third")};
    setup.setup = [&ran, held = std::move(owned)](App&) -> Result<void> {
        ran = true;
        return {};
    };
    EXPECT_EQ(start(std::move(setup)), kFatalExitCode);
    EXPECT_EQ(fatal_messages, std::vector<std::string>{"Failed to setup app: no display"});
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(sim.desktop.window_labels(), std::vector<std::string>{"mini"});
}

TEST_F(AppFixture, AThrowingSetupStepIsFatalToo) {
    AppSetup setup = base_setup();
    setup.setup = [](App&) -> Result<void> { throw std::runtime_error("broken invariant"); };
    EXPECT_EQ(start(std::move(setup)), kFatalExitCode);
    EXPECT_EQ(fatal_messages,
              std::vector<std::string>{"Failed to setup app: error encountered during setup hook: broken invariant"});
}

TEST(AppFatalPath, WritesOneLineAndExitsWith101) {
    EXPECT_EXIT(
        {
            PlatformSim sim;
            AppSetup setup = testing::client_setup();
            setup.setup = [](App&) -> Result<void> { return fail("boom"); };
            App app(sim.ports(), std::move(setup));
            app.run();
        },
        ::testing::ExitedWithCode(101), "^Failed to setup app: error encountered during setup hook: boom\n$");
}

TEST_F(AppFixture, TheFrameworkAnswersItsOwnAppAndProcessCommands) {
    AppSetup setup = base_setup();
    setup.startup_windows = {window_spec("main")};
    setup.on_command = [](App&, Invocation&) { return false; };
    start(std::move(setup));

    EXPECT_EQ(call("main", "plugin:app|name")->value, Json("萤石课苑"));
    EXPECT_EQ(call("main", "plugin:app|version")->value, Json("3.0.10"));
    EXPECT_EQ(call("main", "plugin:app|identifier")->value, Json(testing::app_id()));
    EXPECT_EQ(call("main", "plugin:window|title")->error(), "Command plugin:window|title not found");
    EXPECT_EQ(call("main", "plugin:process|exit", R"({"code":"x"})")->error(),
              R"(invalid args `code` for command `plugin:process|exit`: invalid type: string "x", expected i32)");
    EXPECT_FALSE(sim.loop.exit_code());
}

TEST_F(AppFixture, ProcessExitEndsTheLoopWithTheGivenCode) {
    struct Case {
        std::string_view args;
        int code;
    };
    for (const Case c : {Case{R"({"code":3})", 3}, Case{R"({})", 0}, Case{R"({"code":null})", 0}}) {
        PlatformSim process;
        AppSetup setup = base_setup();
        setup.startup_windows = {window_spec("main")};
        App exiting(process.ports(), std::move(setup));
        exiting.run();
        process.loop.run_until_idle();
        process.desktop.page_call("main", "plugin:process|exit", c.args);
        process.loop.run_until_idle();
        EXPECT_EQ(process.loop.exit_code(), c.code) << c.args;
    }
}

TEST_F(AppFixture, RestartHandsTheInstanceOverStartsTheProgramAndExits) {
    AppSetup setup = base_setup();
    setup.startup_windows = {window_spec("main")};
    start(std::move(setup));
    sim.clear_log();
    call("main", "plugin:process|restart");
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"release_single_instance", "spawn_self"}));
    EXPECT_EQ(sim.loop.exit_code(), 0);
}

TEST_F(AppFixture, ARestartThatCannotStartTheProgramKeepsThisOneRunningAndAnswering) {
    AppSetup setup = base_setup();
    setup.startup_windows = {window_spec("main")};
    start(std::move(setup));
    std::vector<std::vector<std::string>> handed_over;
    ASSERT_TRUE(sim.system.claim_single_instance(
        testing::app_id(), [&](std::vector<std::string> args, std::string) { handed_over.push_back(args); }));
    sim.clear_log();
    sim.fail("spawn_self", "exec failed");
    const auto restart = call("main", "plugin:process|restart");
    EXPECT_EQ(restart->error(), "exec failed");
    EXPECT_FALSE(sim.loop.exit_code());
    const auto log = sim.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
              (std::vector<std::string>{"release_single_instance", "spawn_self [failed]", "reclaim_single_instance"}));
    // A later launch still reaches this client instead of becoming a second one.
    EXPECT_TRUE(sim.system.single_instance_claimed());
    EXPECT_TRUE(sim.system.second_launch({"/opt/wrenholm/wrenholm"}, "/home/teacher"));
    sim.loop.run_until_idle();
    EXPECT_EQ(handed_over.size(), 1u);
}

TEST_F(AppFixture, ARestartThatFailsWhileAnotherClientTookOverEndsThisOne) {
    AppSetup setup = base_setup();
    setup.startup_windows = {window_spec("main")};
    start(std::move(setup));
    ASSERT_TRUE(sim.system.claim_single_instance(testing::app_id(), [](std::vector<std::string>, std::string) {}));
    sim.fail("spawn_self", "exec failed");
    sim.system.set_single_instance_role(SingleInstanceRole::HandedOver);
    call("main", "plugin:process|restart");
    sim.loop.run_until_idle();
    EXPECT_EQ(sim.loop.exit_code(), 0);
}

TEST_F(AppFixture, ARestartThatCannotClaimAgainSaysSoAndRunsOn) {
    AppSetup setup = base_setup();
    setup.startup_windows = {window_spec("main")};
    std::vector<std::string> logged;
    setup.log = [&](std::string_view line) { logged.emplace_back(line); };
    start(std::move(setup));
    ASSERT_TRUE(sim.system.claim_single_instance(testing::app_id(), [](std::vector<std::string>, std::string) {}));
    sim.fail("spawn_self", "exec failed");
    sim.fail("reclaim_single_instance", "socket gone");
    EXPECT_EQ(call("main", "plugin:process|restart")->error(), "exec failed");
    EXPECT_FALSE(sim.loop.exit_code());
    EXPECT_EQ(logged, (std::vector<std::string>{"restart failed: exec failed",
                                                "later launches will not find this client: socket gone"}));
}

TEST_F(AppFixture, ExitFromAWorkerThreadIsCarriedOutByTheLoop) {
    start(base_setup());
    std::thread worker([this] { app->exit(7); });
    worker.join();
    EXPECT_FALSE(sim.loop.exit_code());
    sim.loop.run_until_idle();
    EXPECT_EQ(sim.loop.exit_code(), 7);
}

TEST_F(AppFixture, TimersFireInDueOrderOnTheVirtualClock) {
    start(base_setup());
    const auto begin = sim.loop.now();
    std::vector<std::string> fired;
    const auto stamp = [&](std::string name) {
        return [&, name] {
            fired.push_back(name + "@" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             sim.loop.now() - begin).count()));
        };
    };
    app->post_after(150ms, stamp("debounce"));
    app->post_after(100ms, [&, stamp] {
        fired.push_back("first@100");
        app->post_after(30ms, stamp("nested"));  // falls inside the same advance
    });
    const TimerId cancelled = app->post_after(120ms, stamp("cancelled"));
    app->post_after(150ms, stamp("second"));
    app->post_after(0ms, stamp("now"));
    app->cancel_timer(cancelled);

    sim.loop.run_until_idle();
    EXPECT_EQ(fired, std::vector<std::string>{"now@0"});
    sim.loop.advance(149ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"now@0", "first@100", "nested@130"}));
    sim.loop.advance(1ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"now@0", "first@100", "nested@130", "debounce@150", "second@150"}));
    EXPECT_EQ(sim.loop.pending_timers(), 0U);
}

TEST_F(AppFixture, MenuEventsReachTheMenuHandler) {
    AppSetup setup = base_setup();
    std::vector<std::string> clicked;
    setup.on_menu = [&](App& the_app, const std::string& id) {
        EXPECT_EQ(&the_app, app.get());
        clicked.push_back(id);
        if (id == "bad") throw std::runtime_error("no window");
    };
    start(std::move(setup));
    sim.desktop.click_menu_item("quit");
    sim.desktop.click_menu_item("bad");
    EXPECT_EQ(clicked, (std::vector<std::string>{"quit", "bad"}));
    EXPECT_EQ(log_lines, std::vector<std::string>{"menu item bad failed: no window"});
}

// Work still on the workers holds a token, never the App: it must learn from the token alone.
TEST_F(AppFixture, TheClosingTokenIsCancelledWhenTheAppGoes) {
    start(base_setup());
    const CancelToken closing = app->closing();
    EXPECT_FALSE(closing.cancelled());
    app.reset();
    EXPECT_TRUE(closing.cancelled());
}

// A task on the workers may refer to the App until it ends: the App's going waits for it.
TEST(AppGoing, WaitsForTheRunningTasksItSpawned) {
    PlatformSim sim(WorkerPoolSim::Mode::Threads);
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    AppSetup setup = testing::client_setup();
    setup.log = [&](std::string_view line) {
        const std::lock_guard lock(lines_mutex);
        lines.emplace_back(line);
    };
    auto app = std::make_unique<App>(sim.ports(), std::move(setup));
    ASSERT_TRUE(app->manage(std::make_shared<Counter>()));
    app->run();
    sim.loop.run_until_idle();

    std::atomic<bool> started = false;
    std::atomic<bool> saw_closing = false;
    std::atomic<bool> ended = false;
    app->spawn([&client = *app, &started, &saw_closing, &ended, stop = app->closing()] {
        started = true;
        saw_closing = bounded::poll_until([&] { return stop.cancelled(); });
        // Everything a late task may still do with the App.
        client.log("still running as the app goes");
        client.post([] {});
        (void)client.state<Counter>();
        ended = true;
    });
    EXPECT_TRUE(bounded::poll_until([&] { return started.load(); }));
    app.reset();
    EXPECT_TRUE(saw_closing);
    EXPECT_TRUE(ended);
    const std::lock_guard lock(lines_mutex);
    EXPECT_EQ(lines, std::vector<std::string>{"still running as the app goes"});
}

TEST_F(AppFixture, SpawnedTasksNotStartedWhenTheAppGoesNeverRun) {
    start(base_setup());
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    bool ran = false;
    app->spawn([&ran, held = std::move(held)] { ran = true; });
    app.reset();
    EXPECT_TRUE(watched.expired());  // dropped while the App went, not left for later
    sim.workers.spawn([&ran] { ran = true; });
    EXPECT_EQ(sim.workers.run_pending(), 0u);
    EXPECT_FALSE(ran);
}

TEST_F(AppFixture, PathsAndArgumentsComeFromTheSystem) {
    sim.system.set_args({"/opt/wrenholm/wrenholm", "--autostart"});
    start(base_setup());
    EXPECT_EQ(app->app_data_dir().value(), sim.system.root() / "data" / testing::app_id());
    EXPECT_EQ(app->args(), (std::vector<std::string>{"/opt/wrenholm/wrenholm", "--autostart"}));
    sim.fail("app_data_dir", "no home");
    EXPECT_EQ(app->app_data_dir().error().message, "no home");
}

}  // namespace
}  // namespace wrenholm
