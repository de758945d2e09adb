#include "platform/win/event_loop_win.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bounded_wait.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<EventLoopWin> make_loop(LogSink log = {}) {
    auto loop = EventLoopWin::create(std::move(log));
    EXPECT_TRUE(loop.has_value()) << (loop ? "" : loop.error().message);
    return loop ? std::move(*loop) : nullptr;
}

// A run that a fault would keep going ends all the same, with its own code.
constexpr int kGuardCode = 99;
void guard_run(EventLoopWin& loop) { loop.post_after(20s, [&loop] { loop.exit(kGuardCode); }); }

TEST(EventLoopWin, PostedTasksRunInOrderOnTheLoopThreadWhoeverPostsThem) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    constexpr int kThreads = 4;
    constexpr int kEach = 300;
    std::map<int, std::vector<int>> seen;
    int ran = 0;
    bool all_on_loop = true;
    std::vector<std::thread> posters;
    guard_run(*loop);
    const int code = loop->run([&] {
        EXPECT_TRUE(loop->is_loop_thread());
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                EXPECT_FALSE(loop->is_loop_thread());
                for (int i = 0; i < kEach; ++i) {
                    loop->post([&, t, i] {
                        all_on_loop = all_on_loop && loop->is_loop_thread();
                        seen[t].push_back(i);
                        if (++ran == kThreads * kEach) loop->exit(3);
                    });
                }
            });
        }
    });
    for (auto& poster : posters) poster.join();
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(all_on_loop);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i);
    }
}

// Timers fire by deadline, equal deadlines in the order they were set, whichever thread set them; a
// cancelled one never fires, and cancelling a fired or unknown id changes nothing.
TEST(EventLoopWin, TimersFireByDeadlineAndACancelledOneNever) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    std::vector<std::string> fired;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point late_fired;
    guard_run(*loop);
    bool from_thread = false;
    const int code = loop->run([&] {
        // Set from another thread first: its deadline comes before every one set on the loop after it.
        std::thread([&] { loop->post_after(30ms, [&] { from_thread = true; }); }).join();
        started = loop->now();
        loop->post_after(120ms, [&] {
            fired.push_back("late");
            late_fired = loop->now();
            loop->exit(0);
        });
        const TimerId cancelled = loop->post_after(30ms, [&] { fired.push_back("cancelled"); });
        loop->post_after(60ms, [&] { fired.push_back("middle-1"); });
        loop->post_after(60ms, [&] { fired.push_back("middle-2"); });
        const TimerId early = loop->post_after(0ms, [&] { fired.push_back("early"); });
        loop->cancel_timer(cancelled);
        loop->post_after(10ms, [&, early] {
            loop->cancel_timer(early);
            loop->cancel_timer(12345);
        });
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "middle-1", "middle-2", "late"}));
    EXPECT_TRUE(from_thread);
    EXPECT_GE(late_fired - started, 120ms);
}

// exit() ends the run after the task that asked, before the tasks queued behind it; a task that throws
// is logged and the loop goes on.
TEST(EventLoopWin, ExitEndsTheRunWithItsCodeAfterTheCurrentTask) {
    std::vector<std::string> logged;
    auto loop = make_loop([&](std::string_view line) { logged.emplace_back(line); });
    ASSERT_TRUE(loop);
    std::vector<std::string> ran;
    guard_run(*loop);
    const int code = loop->run([&] {
        loop->post([] { throw std::runtime_error("task failure"); });
        loop->post([&] {
            ran.push_back("exit");
            loop->exit(7);
            ran.push_back("same task");
        });
        loop->post([&] { ran.push_back("behind"); });
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(ran, (std::vector<std::string>{"exit", "same task"}));
    EXPECT_EQ(logged, std::vector<std::string>{"a posted task failed: task failure"});

    // The task left behind runs in the next run, which an exit before it does not end.
    loop->exit(5);
    const int second = loop->run([&] { loop->post([&] { loop->exit(8); }); });
    EXPECT_EQ(second, 8);
    EXPECT_EQ(ran.back(), "behind");
}

// A task posted from another thread reaches the loop while a modal loop (here a plain message pump
// of the test's, as a menu or message box runs one) holds the loop thread.
TEST(EventLoopWin, PostedTasksRunInsideAModalLoop) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    bool ran_inside = false;
    guard_run(*loop);
    loop->run([&] {
        std::thread([&] { loop->post([&] { ran_inside = true; }); }).join();
        // A timer of the pump's own wakes it every second, so that a task that never arrives ends
        // the pump at the bound instead of leaving it in GetMessageW.
        const UINT_PTR tick = SetTimer(nullptr, 0, 1000, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + bounded::kBoundedWait;
        MSG message;
        while (!ran_inside && std::chrono::steady_clock::now() < deadline && GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        KillTimer(nullptr, tick);
        loop->exit(0);
    });
    EXPECT_TRUE(ran_inside);
}

// While something dispatches the thread's messages itself under a hold (WebView2's start), the loop's
// tasks and due timers wait; they run once the hold ends, in the loop's own order.
TEST(EventLoopWin, HeldTasksAndTimersWaitForTheHoldsEnd) {
    auto loop = make_loop();
    ASSERT_TRUE(loop);
    std::vector<std::string> ran;
    std::vector<std::string> ran_while_held;
    guard_run(*loop);
    loop->run([&] {
        {
            const EventLoopWin::Hold hold(*loop);
            std::thread([&] { loop->post([&] { ran.push_back("from a thread"); }); }).join();
            loop->post([&] { ran.push_back("posted"); });
            loop->post_after(0ms, [&] { ran.push_back("timer"); });
            // The pump's own marker comes after the loop's wake messages, which are dispatched by then.
            constexpr UINT kMarker = WM_APP + 77;
            PostThreadMessageW(GetCurrentThreadId(), kMarker, 0, 0);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != kMarker) DispatchMessageW(&message);
            ran_while_held = ran;
        }
        loop->post_after(0ms, [&] { loop->exit(0); });  // after the timer set before it
    });
    EXPECT_TRUE(ran_while_held.empty());
    EXPECT_EQ(ran, (std::vector<std::string>{"from a thread", "posted", "timer"}));
}

}  // namespace
}  // namespace wrenholm
