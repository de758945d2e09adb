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
#include "platform/gtk/worker_pool_gtk.h"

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
    const int code = loop.run([&] {
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&, t] {
                EXPECT_FALSE(loop.is_loop_thread());
                for (int i = 0; i < kEach; ++i) {
                    loop.post([&, t, i] {
                        all_on_loop = all_on_loop && loop.is_loop_thread();
                        seen[t].push_back(i);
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
            loop.post_after(0ms, [&] { loop.exit(0); });
        });
        const TimerId cancelled = loop.post_after(20ms, [&] { fired.push_back("cancelled"); });
        loop.cancel_timer(cancelled);
        loop.cancel_timer(cancelled);  // twice, and an id that never was: both ignored
        loop.cancel_timer(987654);
    });
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
    EXPECT_GE(late_after, 60ms);
}

TEST(EventLoopGtk, ExitEndsRunAfterTheCurrentTaskAndKeepsTheRestForLater) {
    EventLoopGtk loop;
    std::vector<std::string> ran;
    EXPECT_EQ(loop.run([&] {
        loop.post([&] { ran.push_back("queued"); });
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
    EXPECT_TRUE(gtk_test::pump_until([&] { return ran; }));
}

TEST(EventLoopGtk, ATaskThatThrowsDoesNotStopTheLoop) {
    std::vector<std::string> logged;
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

TEST(WorkerPoolGtk, RunsEveryTaskOffTheCallingThread) {
    std::mutex mutex;
    std::condition_variable done;
    int finished = 0;
    bool off_thread = true;
    const auto caller = std::this_thread::get_id();
    std::vector<std::string> logged;  // written by the pool's threads, read after they have been joined
    std::mutex log_mutex;
    {
        WorkerPoolGtk pool(3, [&](std::string_view line) {
            std::lock_guard lock(log_mutex);
            logged.emplace_back(line);
        });
        for (int i = 0; i < 50; ++i) {
            pool.spawn([&] {
                std::lock_guard lock(mutex);
                off_thread = off_thread && std::this_thread::get_id() != caller;
                ++finished;
                done.notify_all();
            });
        }
        pool.spawn([&] {
            try {
                throw std::runtime_error("worker failure");
            } catch (...) {
                std::lock_guard lock(mutex);
                ++finished;
                done.notify_all();
                throw;
            }
        });
        std::unique_lock lock(mutex);
        EXPECT_TRUE(done.wait_for(lock, 60s, [&] { return finished == 51; }));
    }
    // The pool has joined its threads, so the failure's line is written.
    EXPECT_EQ(logged, std::vector<std::string>{"a worker task failed: worker failure"});
    EXPECT_TRUE(off_thread);
}

// Whether the pool goes or is shut down first, the running task ends and the waiting one never runs;
// once shut down, it refuses later spawns and a second shut-down returns at once.
TEST(WorkerPoolGtk, ShuttingDownOrGoingAwayWaitsForRunningTasksAndDropsTheRest) {
    for (const bool shut_down_first : {false, true}) {
        SCOPED_TRACE(shut_down_first ? "shut down" : "going away");
        std::atomic<bool> release = false;
        std::atomic<bool> first_done = false;
        std::atomic<int> dropped_ran = 0;
        auto dropped_marker = std::make_shared<int>(0);
        std::weak_ptr<int> marker = dropped_marker;
        std::mutex mutex;
        std::condition_variable started;
        bool first_started = false;
        std::thread releaser;
        {
            WorkerPoolGtk pool(1);
            pool.spawn([&] {
                {
                    std::lock_guard lock(mutex);
                    first_started = true;
                }
                started.notify_all();
                if (wrenholm::bounded::poll_until([&] { return release.load(); })) first_done = true;
            });
            {
                std::unique_lock lock(mutex);
                ASSERT_TRUE(started.wait_for(lock, 60s, [&] { return first_started; }));
            }
            pool.spawn([&, keep = std::move(dropped_marker)] { ++dropped_ran; });
            // The first task may end only once the pool is stopping, or the worker would take the
            // second task before the pool drops it. A spawn the pool refuses destroys its task at
            // once: that is the sign that the pool has begun to stop.
            releaser = std::thread([&] {
                wrenholm::bounded::poll_until([&] {
                    auto probe = std::make_shared<int>(0);
                    std::weak_ptr<int> watched = probe;
                    pool.spawn([probe = std::move(probe)] {});
                    if (watched.expired()) return true;
                    std::this_thread::sleep_for(1ms);
                    return false;
                });
                release = true;
            });
            if (shut_down_first) {
                pool.shut_down();
                EXPECT_TRUE(first_done);
                EXPECT_TRUE(marker.expired());
                releaser.join();
                std::atomic<bool> late_ran = false;
                auto late = std::make_shared<int>(0);
                std::weak_ptr<int> late_watched = late;
                pool.spawn([&late_ran, late = std::move(late)] { late_ran = true; });
                EXPECT_TRUE(late_watched.expired());
                pool.shut_down();
                EXPECT_FALSE(late_ran);
            }
        }
        if (releaser.joinable()) releaser.join();
        EXPECT_TRUE(first_done);
        EXPECT_EQ(dropped_ran, 0);
        EXPECT_TRUE(marker.expired());  // the dropped task was destroyed, so whatever it held is released
    }
}

}  // namespace
}  // namespace wrenholm
