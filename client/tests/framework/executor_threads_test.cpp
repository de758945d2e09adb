#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/executor_threads.h"

namespace wrenholm {
namespace {

// A gate the test opens; tasks wait at it.
class Gate {
public:
    void open() {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST(ExecutorThreads, OneThreadRunsTasksOneAfterAnotherInOrder) {
    std::vector<std::string> failures;
    ExecutorThreads executor("settings", 1, [&](std::string_view line) { failures.emplace_back(line); });
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 50; ++i) {
        executor.post([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            {
                const std::lock_guard lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
        });
    }
    executor.post([] { throw std::runtime_error("boom"); });
    executor.drain();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(failures, std::vector<std::string>{"a task of the settings executor failed: boom"});
    EXPECT_EQ(executor.name(), "settings");
}

TEST(ExecutorThreads, RunsAtMostItsThreadsAtOnceAndDropsWhatHasNotStarted) {
    ExecutorThreads executor("online", 2, nullptr);
    Gate gate;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 5; ++i) {
        executor.post([&] {
            ++started;
            gate.wait();
            ++finished;
        });
    }
    while (started.load() < 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(started.load(), 2) << "two threads, two tasks at a time";
    EXPECT_EQ(executor.drop_pending(), 3u);
    gate.open();
    executor.drain();
    EXPECT_EQ(finished.load(), 2);
}

TEST(ExecutorThreads, ATokenTellsARunningTaskToStop) {
    ExecutorThreads executor("prefetch", 1, nullptr);
    CancelSource source;
    std::atomic<bool> entered{false};
    std::atomic<int> pieces{0};
    executor.post([&, token = source.token()] {
        entered = true;
        while (!token.cancelled()) {
            ++pieces;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    while (!entered.load()) std::this_thread::yield();
    EXPECT_FALSE(source.token().cancelled());
    source.cancel();
    executor.drain();
    EXPECT_TRUE(source.cancelled());
    EXPECT_TRUE(source.token().cancelled());
    EXPECT_FALSE(CancelToken().cancelled());
}

TEST(ExecutorThreads, GoingAwayDropsWaitingTasksAndWaitsForTheRunningOne) {
    std::atomic<int> ran{0};
    Gate gate;
    std::atomic<bool> entered{false};
    std::thread opener;
    {
        ExecutorThreads executor("update", 1, nullptr);
        executor.post([&] {
            entered = true;
            gate.wait();
            ++ran;
        });
        executor.post([&] { ran += 100; });
        while (!entered.load()) std::this_thread::yield();
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.open();
        });
    }
    opener.join();
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace wrenholm
