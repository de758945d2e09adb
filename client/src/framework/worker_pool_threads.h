#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/log_sink.h"
#include "framework/workers.h"

namespace wrenholm {

// A small fixed pool of threads for blocking work. Tasks start in the order they were spawned. When the
// pool is shut down or goes, tasks that have not started are dropped (their replies reject as dropped
// replies do) and the running ones are waited for. What a task or an executor's task throws goes to `log` (empty: standard
// error), from the thread that ran it.
class WorkerPoolThreads final : public WorkerPool {
public:
    static constexpr std::size_t kDefaultThreads = 4;

    explicit WorkerPoolThreads(std::size_t threads = kDefaultThreads, LogSink log = {});
    ~WorkerPoolThreads() override;
    WorkerPoolThreads(const WorkerPoolThreads&) = delete;
    WorkerPoolThreads& operator=(const WorkerPoolThreads&) = delete;

    void spawn(Task task) override;
    void shut_down() override;
    // An executor on threads of its own (ExecutorThreads); failures are reported as the pool reports its own.
    [[nodiscard]] std::shared_ptr<Executor> make_executor(std::string_view name, std::size_t max_threads) override;

private:
    void work();

    const LogSink log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::mutex joining_;  // held while the threads are joined, so that every caller of shut_down() waits
};

}  // namespace wrenholm
