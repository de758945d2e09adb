/*
 * Exercises the simulated platform that client tests run against: the event loop with its posted
 * tasks and timers, the simulated desktop's windows, web views, resource requests, menus and
 * trays, the worker pool's named executors, the start-up lock and the single-instance hand-over.
 * Most tests build a PlatformSim and drive it from the test thread, running its loop with
 * run_until_idle so posted work happens before the checks. The DesktopSimTest fixture installs
 * hooks first, so menu events and log lines collect in its vectors. Failures are injected by name
 * with fail and lifted with heal, and the recorder's log shows which calls reached the desktop, in
 * order.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/platform_sim.h"
#include "bounded_wait.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

// Builds a window spec with a fixed 100x100 size, so each test sets only what it checks; the url
// defaults to index.html.
WindowSpec spec(std::string label, std::string url = "index.html") {
    WindowSpec s;
    s.label = std::move(label);
    s.url = std::move(url);
    s.size = {100, 100};
    return s;
}

// With block_when_idle set, run does not return when its queue empties but waits for the worker
// thread's post. exit(4) makes run return 4, and the task posted after exit never runs, not even
// under a later run_until_idle.
TEST(EventLoopSim, RunWaitsForPostsFromOtherThreadsWhenAskedTo) {
    EventLoopSim loop;
    loop.set_block_when_idle(true);
    std::thread worker;
    std::vector<std::string> order;
    // The worker is started from inside run's start callback, so its post reaches a loop that is
    // already running and idle.
    const int code = loop.run([&] {
        order.push_back("ready");
        worker = std::thread([&] {
            loop.post([&] {
                order.push_back("from worker");
                loop.exit(4);
                loop.post([&] { order.push_back("after exit"); });
            });
        });
    });
    // The worker captures loop and order by reference, so it must be joined before they go out of
    // scope.
    worker.join();
    EXPECT_EQ(code, 4);
    EXPECT_EQ(order, (std::vector<std::string>{"ready", "from worker"}));
    EXPECT_EQ(loop.run_until_idle(), 0U) << "nothing runs once exit was asked for";
}

// Timers fire only when the simulated clock is advanced. Trace: c, due at 5ms, fires within the
// 9ms advance; a and b, both due at 10ms, fire in the next 1ms step in the order they were set.
// The string then reads cab, and elapsed is 9ms + 1ms.
TEST(EventLoopSim, TimersDueAtTheSameTimeFireInTheOrderTheyWereSet) {
    EventLoopSim loop;
    std::string fired;
    loop.post_after(10ms, [&] { fired += "a"; });
    loop.post_after(10ms, [&] { fired += "b"; });
    loop.post_after(5ms, [&] { fired += "c"; });
    loop.advance(9ms);
    EXPECT_EQ(fired, "c");
    loop.advance(1ms);
    EXPECT_EQ(fired, "cab");
    EXPECT_EQ(loop.elapsed(), 10ms);
}

// SetUp routes every menu event id into menu_events and every log line into logged; make creates a
// window and runs the loop until idle, so events posted during creation are handled before the
// test looks.
class DesktopSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        DesktopHooks hooks;
        hooks.on_menu_event = [this](const std::string& id) { menu_events.push_back(id); };
        hooks.log = [this](std::string_view line) { logged.emplace_back(line); };
        sim.desktop.install_hooks(std::move(hooks));
    }

    // If creation fails, the EXPECT records the failure and null is returned.
    std::shared_ptr<Window> make(WindowSpec s) {
        auto window = sim.desktop.create_window(s);
        EXPECT_TRUE(window.has_value());
        sim.loop.run_until_idle();
        return window.value_or(nullptr);
    }

    PlatformSim sim;
    std::vector<std::string> menu_events;
    std::vector<std::string> logged;
};

// A set_position from code posts its Moved event to the loop, and a second set_position to the
// same place adds no event. A user move delivers its event inside user_move itself.
TEST_F(DesktopSimTest, CodeChangesArePostedAsEventsWhileUserActionsArriveAtOnce) {
    auto window = make(spec("mini"));
    std::vector<std::string> events;
    window->set_event_handler([&](const WindowEvent& event) {
        if (event.kind == WindowEventKind::Moved) {
            events.push_back("moved " + std::to_string(event.position.x) + "," + std::to_string(event.position.y));
        }
        return false;
    });
    ASSERT_TRUE(window->set_position({10, 20}));
    ASSERT_TRUE(window->set_position({10, 20}));  // no change, no event
    EXPECT_TRUE(events.empty());
    // Only once the loop runs does the queued Moved event arrive, and it arrives once.
    sim.loop.run_until_idle();
    EXPECT_EQ(events, std::vector<std::string>{"moved 10,20"});
    sim.desktop.user_move("mini", {5, 6});
    EXPECT_EQ(events.back(), "moved 5,6");
    EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{5, 6}));
    const std::vector<std::string> expected{"mini.create", "mini.set_position 10,20", "mini.set_position 10,20"};
    // The log records code calls only: the user move is absent, while the repeated set_position is
    // there even though it moved nothing.
    EXPECT_EQ(sim.log(), expected);
}

// Injected failures are keyed by window label and method name. A failed call still enters the log,
// marked [failed], and heal lifts only the named one.
TEST_F(DesktopSimTest, InjectedFailuresAreLoggedAndReturned) {
    auto window = make(spec("main"));
    // Clearing the log drops the create entry that make wrote.
    sim.clear_log();
    sim.fail("main.set_size", "too big");
    sim.fail("main.current_monitor", "no monitor");
    EXPECT_EQ(window->set_size({1, 1}).error().message, "too big");
    EXPECT_EQ(window->current_monitor().error().message, "no monitor");
    // Only set_size is healed. The current_monitor failure above never shows in the log, which
    // holds set_size entries only.
    sim.heal("main.set_size");
    EXPECT_TRUE(window->set_size({1766, 993}));
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"main.set_size 1x1 [failed]", "main.set_size 1766x993"}));
}

// Only requests that match a filter reach the handler. The handler may respond inside the call,
// keep the reply to answer later (the outcome then stays Pending until respond), or drop it, which
// leaves the request to the network.
TEST_F(DesktopSimTest, RequestsGoThroughFiltersToTheHandlerOrTheNetwork) {
    auto window = make(spec("main", "about:blank"));
    std::unique_ptr<ResourceReply> deferred;
    ASSERT_TRUE(window->webview().add_resource_filter(testing::main_host_url("/*")));
    ASSERT_TRUE(window->webview().set_resource_handler([&](const WebResourceRequest& request,
                                                           std::unique_ptr<ResourceReply> reply) {
        if (request.uri.ends_with("/now.js")) reply->respond({200, "OK", {{"Content-Type", "text/javascript"}}, "1;"});
        else if (request.uri.ends_with("/later.js")) deferred = std::move(reply);
        // anything else: dropped, left to the network
    }));
    using State = SimResourceOutcome::State;
    // The app host matches no filter, so even /now.js goes to the network without reaching the
    // handler.
    EXPECT_EQ(sim.desktop.request("main", "GET", testing::app_host_url("/now.js"))->state, State::Network);
    const auto now = sim.desktop.request("main", "GET", testing::main_host_url("/now.js"));
    EXPECT_EQ(now->state, State::Responded);
    EXPECT_EQ(now->response.body, "1;");
    const auto later = sim.desktop.request("main", "GET", testing::main_host_url("/later.js"));
    EXPECT_EQ(later->state, State::Pending);
    // Responding through the kept reply after request has returned updates the same outcome object
    // that later holds.
    deferred->respond({200, "OK", {}, "2;"});
    EXPECT_EQ(later->state, State::Responded);
    // Here the handler neither responds nor keeps the reply, and the request is left to the
    // network.
    EXPECT_EQ(sim.desktop.request("main", "GET", testing::main_host_url("/other"))->state, State::Network);
}

// Gives its text in pieces of three bytes, or fails after the first piece.
class PieceSource final : public ByteSource {
public:
    PieceSource(std::string text, bool fails) : text_(std::move(text)), fails_(fails) {}
    // Each call copies at most three bytes, fewer at the end of the text or when the buffer is
    // smaller, and returns 0 once all is given. With fails set, the first call succeeds and every
    // later one fails.
    Result<std::size_t> read(std::span<char> buffer) override {
        if (fails_ && offset_ > 0) return fail("the disk went away (os error 5)");
        // Example: for a 10-byte text and a large buffer, calls return 3, 3, 3, 1 and then 0.
        const std::size_t count = std::min({buffer.size(), text_.size() - offset_, std::size_t{3}});
        std::copy_n(text_.data() + offset_, count, buffer.data());
        offset_ += count;
        return count;
    }

private:
    std::string text_;
    bool fails_;
    // Counts the bytes already handed out. Once it is above zero, a failing source fails.
    std::size_t offset_ = 0;
};

// A streamed body is read piece by piece into the outcome's body. When the source fails after its
// first piece, the failure's message ends up in body_error.
TEST_F(DesktopSimTest, StreamedBodiesAreReadWholeForTheTest) {
    auto window = make(spec("main", "about:blank"));
    ASSERT_TRUE(window->webview().add_resource_filter(testing::main_host_url("/*")));
    ASSERT_TRUE(window->webview().set_resource_handler([](const WebResourceRequest& request,
                                                          std::unique_ptr<ResourceReply> reply) {
        const bool fails = request.uri.ends_with("/broken.js");
        // Both bodies announce 10 bytes, the length of the text; the broken one fails on its
        // second read.
        reply->respond({200, "OK", {}, ResponseBody(std::make_shared<PieceSource>("let a = 1;", fails), 10)});
    }));
    const auto whole = sim.desktop.request("main", "GET", testing::main_host_url("/app.js"));
    EXPECT_EQ(whole->response.body, "let a = 1;");
    EXPECT_EQ(whole->body_error, "");
    const auto broken = sim.desktop.request("main", "GET", testing::main_host_url("/broken.js"));
    EXPECT_EQ(broken->body_error, "the disk went away (os error 5)");
}

// evaluate_script never calls back inside the call: every outcome is posted to the loop. An
// injected eval failure means the script was never handed over and carries the unreachable kind.
// An injected throw carries the page's message under another kind.
TEST_F(DesktopSimTest, ScriptEvaluationsReportTheirOutcomeLaterOnTheLoop) {
    auto window = make(spec("main"));
    std::vector<std::string> outcomes;
    // A script that never reached the page says so; one the page threw on carries the page's error.
    const auto note = [&](Result<void> outcome) {
        if (outcome) return outcomes.push_back("ok");
        // Only the error kind, not the message text, separates the two cases; script 6 checks
        // exactly that.
        const bool not_handed = outcome.error().kind == ErrorKind::unreachable;
        outcomes.push_back((not_handed ? "not handed: " : "threw: ") + outcome.error().message);
    };
    window->webview().evaluate_script("1", note);
    sim.fail("main.webview.eval", "no page");
    window->webview().evaluate_script("2", note);
    // Script 3 also meets the eval failure; having no callback, it adds no outcome.
    window->webview().evaluate_script("3");  // nobody asks
    sim.heal("main.webview.eval");
    sim.fail("main.webview.throw", "TypeError: not a function");
    window->webview().evaluate_script("5", note);
    // A page's exception that reads like the view's own words is still the page's.
    sim.fail("main.webview.throw", "the script did not reach the page: gone");
    window->webview().evaluate_script("6", note);
    EXPECT_TRUE(outcomes.empty()) << "never inside the call";
    sim.loop.run_until_idle();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "not handed: the script did not reach the page: no page",
                                                  "threw: TypeError: not a function",
                                                  "threw: the script did not reach the page: gone"}));
    // evaluated_scripts lists only scripts handed to the page: 2 and 3 were refused by the eval
    // failure, while 5 and 6 reached the page before throwing.
    EXPECT_EQ(dynamic_cast<WindowSim&>(*window).sim_webview().evaluated_scripts(),
              (std::vector<std::string>{"1", "5", "6"}));
    sim.heal("main.webview.throw");
    ASSERT_TRUE(window->close());
    // After close, evaluation still answers through the loop, with an unreachable error that names
    // the window.
    window->webview().evaluate_script("4", note);
    sim.loop.run_until_idle();
    EXPECT_EQ(outcomes.back(), "not handed: the script did not reach the page: the web view of window main is gone");
}

// Named executors hold their tasks until the test runs them. run_pending runs only the general
// pool, so a task spawned by an executor task waits for a later run. drop_pending discards queued
// tasks and returns how many it dropped. A task that throws is recorded in failures by its
// message.
TEST(WorkerPoolSim, OnDemandExecutorsRunOnlyWhenTheTestRunsThem) {
    WorkerPoolSim pool;
    std::vector<std::string> ran;
    auto settings = pool.make_executor("settings", 1);
    auto speech = pool.make_executor("speech", 1);
    settings->post([&] { ran.push_back("s1"); });
    speech->post([&] { ran.push_back("p1"); });
    settings->post([&] {
        ran.push_back("s2");
        pool.spawn([&] { ran.push_back("spawned"); });
    });
    pool.spawn([&] { ran.push_back("general"); });
    EXPECT_EQ(pool.executor_pending("settings"), 2u);
    // At this point only general is in the general pool; spawned is queued later, by s2.
    EXPECT_EQ(pool.run_pending(), 1u) << "the general pool only";
    EXPECT_EQ(pool.run_executor("settings"), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"general", "s1", "s2"}));
    speech->post([&] { throw std::runtime_error("no recogniser"); });
    // speech holds p1 and the throwing task; both are dropped, so neither runs and no failure is
    // recorded.
    EXPECT_EQ(speech->drop_pending(), 2u);
    speech->post([&] { ran.push_back("p2"); });
    // run_all runs what is left: the task spawned by s2, then p2.
    EXPECT_EQ(pool.run_all(), 2u);
    EXPECT_EQ(ran.back(), "p2");
    settings->post([] { throw std::runtime_error("disk full"); });
    // drain runs the executor's queue; the thrown disk full ends up in failures instead of leaving
    // drain.
    settings->drain();
    EXPECT_EQ(pool.failures(), std::vector<std::string>{"disk full"});
    EXPECT_EQ(settings->name(), "settings");
}

// The window's first url goes through on_navigation and loads with Started and Finished page-load
// events. A refused navigation returns false and sends no page-load events; an allowed one changes
// the view's url.
TEST_F(DesktopSimTest, NavigationAsksTheHandlerAndSendsPageLoadEvents) {
    WindowSpec main = spec("main", "about:blank");
    main.url_is_external = true;
    std::vector<std::string> events;
    main.on_navigation = [&](const std::string& url) {
        events.push_back("navigate " + url);
        // Refuses only urls on the first share host, so the share link below is turned away.
        return !url.starts_with(("https://" + testing::first_share_host() + "/"));
    };
    main.on_page_load = [&](const PageLoadEvent& event) {
        events.push_back((event.phase == PageLoadPhase::Started ? "started " : "finished ") + event.url);
    };
    auto window = make(main);
    EXPECT_FALSE(sim.desktop.navigate("main", ("https://" + testing::first_share_host() + "/s/1abc")));
    EXPECT_TRUE(sim.desktop.navigate("main", testing::main_host_url("/")));
    EXPECT_EQ(window->webview().url(), testing::main_host_url("/"));
    EXPECT_EQ(events, (std::vector<std::string>{"navigate about:blank", "started about:blank", "finished about:blank",
                                                ("navigate https://" + testing::first_share_host() + "/s/1abc"),
                                                ("navigate https://" + testing::main_host() + "/"),
                                                ("started https://" + testing::main_host() + "/"),
                                                ("finished https://" + testing::main_host() + "/")}));
}

// request_new_window opens an allowed url in the same view. Empty and about:blank urls are refused
// without asking on_navigation. unshowable_response passes only the 200 response to the download
// handler; 204 and 404 return false.
TEST_F(DesktopSimTest, NewWindowRequestsOpenInTheViewWhenAllowedAndUnshowableDocumentsAreSaved) {
    WindowSpec main = spec("main", testing::main_host_url("/"));
    main.url_is_external = true;
    std::vector<std::string> asked;
    main.on_navigation = [&](const std::string& url) {
        asked.push_back(url);
        return !url.starts_with("https://blocked.example/");
    };
    std::vector<std::string> downloads;
    main.downloads = DownloadHandlers{[&](const DownloadRequest& request) {
                                          downloads.push_back(request.url);
                                          return DownloadDecision{};
                                      },
                                      nullptr, nullptr};
    auto window = make(main);
    // Drops the check made at creation, so asked holds only what this test's requests trigger.
    asked.clear();
    // An empty window, which a page opens to write into, opens nothing and asks nobody.
    EXPECT_FALSE(sim.desktop.request_new_window("main", ""));
    EXPECT_FALSE(sim.desktop.request_new_window("main", "about:blank"));
    EXPECT_FALSE(sim.desktop.request_new_window("main", "https://blocked.example/x"));
    EXPECT_EQ(window->webview().url(), testing::main_host_url("/"));
    EXPECT_TRUE(sim.desktop.request_new_window("main", testing::main_host_url("/next")));
    EXPECT_EQ(window->webview().url(), testing::main_host_url("/next"));
    // The allowed url appears twice for its single request, while the blocked one appears once.
    EXPECT_EQ(asked, (std::vector<std::string>{"https://blocked.example/x", testing::main_host_url("/next"),
                                               testing::main_host_url("/next")}));

    EXPECT_TRUE(sim.desktop.unshowable_response("main", testing::main_host_url("/setup.exe"), 200));
    EXPECT_FALSE(sim.desktop.unshowable_response("main", testing::main_host_url("/empty"), 204));
    EXPECT_FALSE(sim.desktop.unshowable_response("main", testing::main_host_url("/gone"), 404));
    EXPECT_EQ(downloads, (std::vector<std::string>{testing::main_host_url("/setup.exe")}));
}

// A 2400-wide window centred on the default monitor keeps its left edge at x 0, rather than past
// the work area's left side.
TEST_F(DesktopSimTest, CentringNeedsAMonitorAndKeepsALargeWindowsCornerInTheWorkArea) {
    WindowSpec large = spec("large");
    large.size = {2400, 300};
    large.center = true;
    auto window = make(large);
    EXPECT_EQ(window->outer_position(), (PhysicalPosition{0, 370}));

    // Once no monitor remains, center fails with an error instead of moving the window.
    sim.desktop.set_monitors({}, std::nullopt);
    const auto centred = window->center();
    ASSERT_FALSE(centred.has_value());
    EXPECT_EQ(centred.error().message, "the window is on no monitor");
}

// A left click on the tray opens no menu and returns false; a right click opens the tray menu,
// logged as main-tray.menu. A popup stays bound to its window until an item is chosen, which runs
// the close callback and clears the popup.
TEST_F(DesktopSimTest, MenusTrayAndPopupsSendTheirItemsToTheMenuHook) {
    auto window = make(spec("mini"));
    const std::vector<MenuItemSpec> items{{MenuItemKind::Normal, "open", "打开", true, false},
                                          {MenuItemKind::Check, "autostart", "开机自启动", true, false}};
    auto tray_menu = sim.desktop.create_menu(items).value();
    auto tray = sim.desktop.create_tray(TraySpec{"main-tray", "鹪林小苑", std::nullopt, false}, tray_menu).value();
    EXPECT_FALSE(sim.desktop.click_tray("main-tray", TrayClick::Left));
    EXPECT_TRUE(sim.desktop.click_tray("main-tray", TrayClick::Right));
    EXPECT_EQ(sim.log().back(), "main-tray.menu");
    sim.desktop.click_tray_item("main-tray", "autostart");
    EXPECT_TRUE(tray_menu->is_checked("autostart").value()) << "a check item flips when clicked";

    auto context = sim.desktop.create_menu(items).value();
    bool closed = false;
    ASSERT_TRUE(window->popup_menu(*context, [&] { closed = true; }));
    EXPECT_EQ(sim.desktop.popup_window(), "mini");
    EXPECT_TRUE(sim.desktop.choose_popup_item("open"));
    EXPECT_TRUE(closed);
    EXPECT_EQ(sim.desktop.popup(), nullptr);
    // Menu hook ids arrive in click order: the tray item, then the popup item.
    EXPECT_EQ(menu_events, (std::vector<std::string>{"autostart", "open"}));

    tray.reset();
    // Only the test's handle keeps the tray alive, so after reset, lookup by name gives null.
    EXPECT_EQ(sim.desktop.tray("main-tray"), nullptr) << "the desktop does not keep the tray alive";
}

// A local page whose handler throws is answered as a failure, and the log says why.
TEST(DesktopSimLocalOrigin, AThrowingHandlerAnswersAFailure) {
    PlatformSim sim;
    std::vector<std::string> log;
    DesktopHooks hooks;
    hooks.serve_local = [](const std::string&) -> LocalResponse { throw std::runtime_error("no page"); };
    hooks.log = [&](std::string_view line) { log.emplace_back(line); };
    sim.desktop.install_hooks(std::move(hooks));
    // fetch_local catches the exception from serve_local, answers with status 500 and logs the
    // exception's message behind a fixed prefix.
    const LocalResponse response = sim.desktop.fetch_local("/index.html");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(log, (std::vector<std::string>{"serving a local page failed: no page"}));
}

// Two SystemSims share one lock table through first.locks(), standing for two processes. The
// second acquire blocks on its own thread until the first guard is released.
TEST(SystemSim, TheStartUpLockMakesASecondProcessWait) {
    EventLoopSim loop;
    SimRecorder first_log;
    SimRecorder second_log;
    SystemSim first(loop, first_log);
    SystemSim second(loop, second_log, first.locks());
    const std::string name = (testing::app_id() + ".online.startup");

    auto held = first.acquire_startup_lock(name).value();
    std::atomic<bool> second_got_it{false};
    std::thread launch([&] {
        auto guard = second.acquire_startup_lock(name);
        second_got_it = guard.has_value();
    });
    // Waits until the second thread is seen waiting on the lock, so the next check runs while it
    // is blocked, not before it started.
    EXPECT_TRUE(bounded::poll_until([&] { return first.locks()->waiting(name) > 0; }));
    EXPECT_FALSE(second_got_it);
    // Resetting the guard releases the lock, which lets the blocked acquire on the launch thread
    // return.
    held.reset();
    launch.join();
    EXPECT_TRUE(second_got_it);
    // The second guard was destroyed when the thread's lambda ended, so nothing holds the lock
    // now.
    EXPECT_FALSE(first.locks()->held(name));
    // Each SystemSim writes to its own recorder, so first_log shows only the first's acquire and
    // release.
    EXPECT_EQ(first_log.log(), (std::vector<std::string>{"acquire_startup_lock " + name, "release_startup_lock " + name}));
}

// claim_single_instance makes this process primary and registers the callback for later launches.
// second_launch is delivered through the loop, not inside the call, and returns false once the
// instance is released. A role set beforehand is what claim returns.
TEST(SystemSim, LaterLaunchesReachTheRunningClientOnTheLoop) {
    PlatformSim sim;
    std::vector<std::vector<std::string>> launches;
    ASSERT_EQ(sim.system.claim_single_instance(testing::app_id(),
                                               [&](std::vector<std::string> args, std::string) {
                                                   launches.push_back(std::move(args));
                                               }),
              SingleInstanceRole::Primary);
    EXPECT_TRUE(sim.system.second_launch({"wrenholm", "--autostart"}, "/tmp"));
    EXPECT_TRUE(launches.empty());
    sim.loop.run_until_idle();
    EXPECT_EQ(launches, (std::vector<std::vector<std::string>>{{"wrenholm", "--autostart"}}));
    sim.system.release_single_instance();
    EXPECT_FALSE(sim.system.second_launch({"wrenholm"}, "/tmp"));

    PlatformSim later;
    later.system.set_single_instance_role(SingleInstanceRole::HandedOver);
    EXPECT_EQ(later.system.claim_single_instance(testing::app_id(), nullptr), SingleInstanceRole::HandedOver);
}

TEST_F(DesktopSimTest, TheUserMinimisesOnlyAWindowThatMayBeMinimised) {
    WindowSpec floating = spec("float");
    floating.minimizable = false;
    auto fixed = make(floating);
    auto plain = make(spec("plain"));
    // user_minimize is ignored for a window whose spec sets minimizable to false.
    sim.desktop.user_minimize("float");
    sim.desktop.user_minimize("plain");
    EXPECT_EQ(fixed->is_minimized(), false);
    EXPECT_EQ(plain->is_minimized(), true);
}

// A desktop may dispatch events while it makes a window (WebView2 starts through the loop's messages):
// a handler that asks for the same window then must not get a second one beside it.
TEST_F(DesktopSimTest, AWindowOnItsWayKeepsItsLabel) {
    std::vector<std::string> inside;
    bool asked_again = false;
    // The while_making callback runs inside create_window and gets the label being made.
    sim.desktop.while_making([&](const std::string& label) {
        // std::exchange sets asked_again and returns its old value, so the nested create happens
        // only on the first call for tools.
        if (label != "tools" || std::exchange(asked_again, true)) return;
        auto again = sim.desktop.create_window(spec("tools"));
        inside.push_back(again ? "made" : again.error().message);
        inside.push_back(sim.desktop.find_window("tools") ? "found" : "not found");
    });
    ASSERT_TRUE(sim.desktop.create_window(spec("tools")));
    // The nested create fails with a message that names the label, and find_window does not yet
    // see the window being made.
    EXPECT_EQ(inside, (std::vector<std::string>{"a window labelled \"tools\" is being made", "not found"}));
    // Only one window labelled tools exists afterwards.
    EXPECT_EQ(sim.desktop.window_labels(), std::vector<std::string>{"tools"});

    // A window that could not be made leaves its label free.
    sim.desktop.while_making(nullptr);
    sim.fail("picker.create", "no window");
    EXPECT_FALSE(sim.desktop.create_window(spec("picker")));
    sim.heal("picker.create");
    EXPECT_TRUE(sim.desktop.create_window(spec("picker")));
}

// A first page that cannot start, at once or held back, is made no error of the window's: the log hears
// of it, with the window.
TEST_F(DesktopSimTest, AFirstPageThatCannotStartIsLoggedWithItsWindow) {
    // The first-page failure is injected before creation; creation still succeeds, and the failure
    // is logged with the window's label.
    sim.fail("main.webview.first_page", "no engine");
    auto main = make(spec("main"));
    ASSERT_TRUE(main);
    EXPECT_EQ(logged, std::vector<std::string>{"the first page of window main could not start: no engine"});

    logged.clear();
    // A second desktop on the same loop and recorder, built with true, holds back a hidden
    // window's first page until show, as the empty log below shows.
    DesktopSim holding(sim.loop, sim.recorder, true);
    DesktopHooks hooks;
    hooks.log = [this](std::string_view line) { logged.emplace_back(line); };
    holding.install_hooks(std::move(hooks));
    WindowSpec hidden = spec("picker", "native/picker.html");
    hidden.visible = false;
    auto picker = holding.create_window(hidden);
    ASSERT_TRUE(picker);
    EXPECT_TRUE(logged.empty());  // held back
    // Injected after creation, this failure still meets the held-back first page, which starts
    // only at show and is logged there.
    sim.fail("picker.webview.navigate", "gone");
    ASSERT_TRUE((*picker)->show());
    EXPECT_EQ(logged, std::vector<std::string>{"the first page of window picker could not start: gone"});
}

}  // namespace
}  // namespace wrenholm
