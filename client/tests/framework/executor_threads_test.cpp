#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/executor_threads.h"

#include "bounded_wait.h"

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
    // Bounded, so that a test that fails before it opens the gate still ends.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wrenholm::bounded::kBoundedWait, [this] { return open_; });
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
    ASSERT_TRUE(wrenholm::bounded::poll_until([&] { return started.load() >= 2; }));
    // Both threads are held at the gate with a task each: every other task is still waiting, and the drop
    // counts them at one moment. A third thread that had taken one would leave two.
    EXPECT_EQ(executor.drop_pending(), 3u) << "two threads, two tasks at a time";
    gate.open();
    executor.drain();
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(finished.load(), 2);
}

TEST(ExecutorThreads, ATokenTellsARunningTaskToStop) {
    ExecutorThreads executor("prefetch", 1, nullptr);
    CancelSource source;
    std::atomic<bool> entered{false};
    std::atomic<bool> saw_cancel{false};
    executor.post([&, token = source.token()] {
        entered = true;
        // A token that never says stop fails the test instead of holding the task (and drain) forever.
        saw_cancel = wrenholm::bounded::poll_until([&] { return token.cancelled(); });
    });
    ASSERT_TRUE(wrenholm::bounded::poll_until([&] { return entered.load(); }));
    EXPECT_FALSE(source.token().cancelled());
    source.cancel();
    executor.drain();
    EXPECT_TRUE(saw_cancel);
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
        ASSERT_TRUE(wrenholm::bounded::poll_until([&] { return entered.load(); }));
        // The running task may end only once the executor is going, or its thread would take the
        // waiting task before the executor drops it. A post the executor refuses destroys its task
        // at once: that is the sign that it has begun to go.
        opener = std::thread([&] {
            wrenholm::bounded::poll_until([&] {
                auto probe = std::make_shared<int>(0);
                const std::weak_ptr<int> watched = probe;
                executor.post([probe = std::move(probe)] {});
                if (watched.expired()) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return false;
            });
            gate.open();
        });
    }
    opener.join();
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace wrenholm
