#include "framework/worker_pool_threads.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "framework/executor_threads.h"

namespace wrenholm {

WorkerPoolThreads::WorkerPoolThreads(std::size_t threads, LogSink log)
    : log_(log ? std::move(log) : LogSink(write_line_to_stderr)) {
    threads_.reserve(std::max<std::size_t>(threads, 1));
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) threads_.emplace_back([this] { work(); });
}

WorkerPoolThreads::~WorkerPoolThreads() { shut_down(); }

void WorkerPoolThreads::shut_down() {
    const std::lock_guard joining(joining_);
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    // `dropped` goes here, on the caller's thread, after the workers have stopped.
}

void WorkerPoolThreads::spawn(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

std::shared_ptr<Executor> WorkerPoolThreads::make_executor(std::string_view name, std::size_t max_threads) {
    return std::make_shared<ExecutorThreads>(std::string(name), max_threads, log_);
}

void WorkerPoolThreads::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            log_(std::string("a worker task failed: ") + e.what());
        } catch (...) {
            log_("a worker task failed");
        }
    }
}

}  // namespace wrenholm
