#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/workers.h"

namespace wrenholm {

// An executor on threads of its own. Threads start as work arrives, up to the limit, and stay until the
// executor goes. A task that throws is handed to the failure report (one line of text) and the thread
// goes on with the next task.
class ExecutorThreads final : public Executor {
public:
    using FailureReport = std::function<void(std::string_view line)>;

    ExecutorThreads(std::string name, std::size_t max_threads, FailureReport report);
    ~ExecutorThreads() override;
    ExecutorThreads(const ExecutorThreads&) = delete;
    ExecutorThreads& operator=(const ExecutorThreads&) = delete;

    void post(Task task) override;
    std::size_t drop_pending() override;
    void drain() override;
    [[nodiscard]] const std::string& name() const override { return name_; }

private:
    void work();

    const std::string name_;
    const std::size_t max_threads_;
    const FailureReport report_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a task arrived, or the executor is stopping
    std::condition_variable idle_;  // a task ended
    std::deque<Task> tasks_;
    std::size_t idle_threads_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace wrenholm
