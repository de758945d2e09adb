#include "framework/worker_pool_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bounded_wait.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPoolThreads, RunsEveryTaskOffTheCallingThread) {
    std::mutex mutex;
    std::condition_variable done;
    int finished = 0;
    bool off_thread = true;
    const auto caller = std::this_thread::get_id();
    std::vector<std::string> logged;  // written by the pool's threads, read after they have been joined
    std::mutex log_mutex;
    {
        WorkerPoolThreads pool(3, [&](std::string_view line) {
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
TEST(WorkerPoolThreads, ShuttingDownOrGoingAwayWaitsForRunningTasksAndDropsTheRest) {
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
            WorkerPoolThreads pool(1);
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
