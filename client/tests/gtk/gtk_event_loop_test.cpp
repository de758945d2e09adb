/*
 * Tests EventLoopGtk's guarantees. Tasks posted from several threads run on the loop thread in
 * each poster's order, and timers fire no earlier than their delay unless they are cancelled. exit
 * ends run with its code after the current task and keeps the queued tasks for the next run. exit
 * called outside run does not stop posted tasks, and a throwing task is logged while the loop goes
 * on. Each test passes run an on_ready callback and reads the code that run returns.
 */
#include "platform/gtk/event_loop_gtk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bounded_wait.h"
#include "gtk/gtk_testbed.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

TEST(EventLoopGtk, PostedTasksRunInOrderOnTheLoopThreadWhoeverPostsThem) {
    EventLoopGtk loop;
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::map<int, std::vector<int>> seen;  // by posting thread, the sequence numbers as they ran
    int ran = 0;
    bool all_on_loop = true;
    std::vector<std::thread> posters;
    // on_ready starts the posters from inside run, so every post lands in a running loop. The
    // poster threads are joined only after run has returned.
    const int code = loop.run([&] {
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                EXPECT_FALSE(loop.is_loop_thread());
                for (int i = 0; i < kEach; ++i) {
                    // Only the order within each posting thread is checked; tasks from different
                    // threads may interleave.
                    loop.post([&, t, i] {
                        all_on_loop = all_on_loop && loop.is_loop_thread();
                        seen[t].push_back(i);
                        // ran, seen and all_on_loop are touched only by tasks, which all run on
                        // the loop thread, so they need no lock. The task numbered 4 × 200 = 800
                        // ends run with code 7.
                        if (++ran == kThreads * kEach) loop.exit(7);
                    });
                }
            });
        }
    });
    for (auto& poster : posters) poster.join();
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(all_on_loop);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i);
    }
}

TEST(EventLoopGtk, TimersFireNoEarlierThanTheirDelayAndCanBeCancelled) {
    EventLoopGtk loop;
    std::vector<std::string> fired;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::duration late_after{};
    loop.run([&] {
        start = loop.now();
        loop.post_after(5ms, [&] { fired.push_back("early"); });
        loop.post_after(60ms, [&] {
            late_after = loop.now() - start;
            fired.push_back("late");
            // Posted from inside the 60 ms timer, so run ends only after it. By then the 5 ms
            // timer has fired, and the cancelled 20 ms one would have been due.
            loop.post_after(0ms, [&] { loop.exit(0); });
        });
        const TimerId cancelled = loop.post_after(20ms, [&] { fired.push_back("cancelled"); });
        loop.cancel_timer(cancelled);
        loop.cancel_timer(cancelled);  // twice, and an id that never was: both ignored
        loop.cancel_timer(987654);
    });
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
    // late_after is taken inside the 60 ms timer, measured from start in on_ready.
    EXPECT_GE(late_after, 60ms);
}

TEST(EventLoopGtk, ExitEndsRunAfterTheCurrentTaskAndKeepsTheRestForLater) {
    EventLoopGtk loop;
    std::vector<std::string> ran;
    EXPECT_EQ(loop.run([&] {
        loop.post([&] { ran.push_back("queued"); });
        // exit called within on_ready still lets on_ready finish, so "current" is recorded while
        // the queued task waits for the next run.
        loop.exit(3);
        ran.push_back("current");
    }),
              3);
    EXPECT_EQ(ran, (std::vector<std::string>{"current"}));
    // The task left behind runs on the next run, ahead of its on_ready.
    EXPECT_EQ(loop.run([&] {
        ran.push_back("ready");
        loop.exit(0);
    }),
              0);
    EXPECT_EQ(ran, (std::vector<std::string>{"current", "queued", "ready"}));
}

TEST(EventLoopGtk, ExitOutsideRunLeavesPostedTasksRunning) {
    EventLoopGtk loop;
    loop.exit(9);
    bool ran = false;
    loop.post([&] { ran = true; });
    // ran can only become true here by pumping the default context. This shows the posted task is
    // still dispatched even though exit was called with no run active.
    EXPECT_TRUE(gtk_test::pump_until([&] { return ran; }));
}

TEST(EventLoopGtk, ATaskThatThrowsDoesNotStopTheLoop) {
    std::vector<std::string> logged;
    // The constructor takes a line logger, and a throwing task is reported as "a posted task
    // failed: " followed by the exception's what().
    EventLoopGtk loop([&logged](std::string_view line) { logged.emplace_back(line); });
    bool after = false;
    loop.run([&] {
        loop.post([] { throw std::runtime_error("task failure"); });
        loop.post([&] {
            after = true;
            loop.exit(0);
        });
    });
    EXPECT_EQ(logged, std::vector<std::string>{"a posted task failed: task failure"});
    EXPECT_TRUE(after);
}

}  // namespace
}  // namespace wrenholm
