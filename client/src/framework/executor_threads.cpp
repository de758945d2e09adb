#include "framework/executor_threads.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace wrenholm {

ExecutorThreads::ExecutorThreads(std::string name, std::size_t max_threads, FailureReport report)
    : name_(std::move(name)), max_threads_(std::max<std::size_t>(max_threads, 1)), report_(std::move(report)) {}

ExecutorThreads::~ExecutorThreads() {
    std::deque<Task> dropped;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    // `dropped` goes here, on the owner's thread, after the threads have stopped.
}

void ExecutorThreads::post(Task task) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ || !task) return;
        tasks_.push_back(std::move(task));
        // A new thread only when every thread is busy with earlier tasks.
        if (idle_threads_ < tasks_.size() && threads_.size() < max_threads_) {
            threads_.emplace_back([this] { work(); });
        }
    }
    wake_.notify_one();
}

std::size_t ExecutorThreads::drop_pending() {
    std::deque<Task> dropped;
    {
        const std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }
    idle_.notify_all();
    return dropped.size();
}

void ExecutorThreads::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
}

void ExecutorThreads::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ++idle_threads_;
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            --idle_threads_;
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            ++running_;
        }
        try {
            task();
        } catch (const std::exception& e) {
            if (report_) report_("a task of the " + name_ + " executor failed: " + e.what());
        } catch (...) {
            if (report_) report_("a task of the " + name_ + " executor failed");
        }
        task = nullptr;  // what the task holds goes before the executor counts it as ended
        {
            const std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }
}

}  // namespace wrenholm
