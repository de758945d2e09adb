#include "platform/sim/worker_pool_sim.h"

#include <exception>
#include <utility>

namespace wrenholm {

WorkerPoolSim::~WorkerPoolSim() {
    join();
    std::deque<Task> dropped;
    {
        const std::lock_guard lock(mutex_);
        dropped.swap(pending_);
    }
}

void WorkerPoolSim::spawn(Task task) {
    if (mode_ == Mode::Threads) {
        const std::lock_guard lock(mutex_);
        threads_.emplace_back([this, work = std::move(task)] { run_guarded(work); });
        return;
    }
    const std::lock_guard lock(mutex_);
    pending_.push_back(std::move(task));
}

std::size_t WorkerPoolSim::run_pending() {
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            const std::lock_guard lock(mutex_);
            if (pending_.empty()) break;
            task = std::move(pending_.front());
            pending_.pop_front();
        }
        run_guarded(task);
        ++ran;
    }
    return ran;
}

std::size_t WorkerPoolSim::pending() const {
    const std::lock_guard lock(mutex_);
    return pending_.size();
}

void WorkerPoolSim::join() {
    for (;;) {
        std::vector<std::thread> started;
        {
            const std::lock_guard lock(mutex_);
            started.swap(threads_);
        }
        if (started.empty()) return;
        for (std::thread& thread : started) thread.join();
    }
}

std::vector<std::string> WorkerPoolSim::failures() const {
    const std::lock_guard lock(mutex_);
    return failures_;
}

void WorkerPoolSim::run_guarded(const Task& task) {
    std::string failure;
    try {
        if (task) task();
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    const std::lock_guard lock(mutex_);
    failures_.push_back(std::move(failure));
}

}  // namespace wrenholm
