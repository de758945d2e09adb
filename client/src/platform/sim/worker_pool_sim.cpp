#include "platform/sim/worker_pool_sim.h"

#include <exception>
#include <utility>

#include "framework/executor_threads.h"

namespace wrenholm {

WorkerPoolSim::~WorkerPoolSim() { shut_down(); }

void WorkerPoolSim::shut_down() {
    std::deque<Task> dropped;
    {
        const std::lock_guard lock(mutex_);
        shut_down_ = true;
        dropped.swap(pending_);
    }
    join();
}

void WorkerPoolSim::spawn(Task task) {
    const std::lock_guard lock(mutex_);
    if (shut_down_) return;
    if (mode_ == Mode::Threads) {
        threads_.emplace_back([this, work = std::move(task)] { run_guarded(work); });
        return;
    }
    pending_.push_back(std::move(task));
}

std::shared_ptr<Executor> WorkerPoolSim::make_executor(std::string_view name, std::size_t max_threads) {
    if (mode_ == Mode::Threads) {
        return std::make_shared<ExecutorThreads>(std::string(name), max_threads,
                                                 [this](std::string_view line) { record_failure(std::string(line)); });
    }
    auto executor = std::make_shared<ExecutorSim>(*this, std::string(name));
    const std::lock_guard lock(mutex_);
    std::erase_if(executors_, [](const auto& weak) { return weak.expired(); });
    executors_.push_back(executor);
    return executor;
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

std::vector<std::shared_ptr<ExecutorSim>> WorkerPoolSim::live_executors(std::string_view name) const {
    std::vector<std::shared_ptr<ExecutorSim>> live;
    const std::lock_guard lock(mutex_);
    for (const auto& weak : executors_) {
        if (auto executor = weak.lock(); executor && (name.empty() || executor->name() == name)) {
            live.push_back(std::move(executor));
        }
    }
    return live;
}

std::size_t WorkerPoolSim::run_executor(std::string_view name) {
    std::size_t ran = 0;
    for (;;) {
        std::size_t round = 0;
        for (const auto& executor : live_executors(name)) round += executor->run_pending();
        if (round == 0) return ran;
        ran += round;
    }
}

std::size_t WorkerPoolSim::executor_pending(std::string_view name) const {
    std::size_t waiting = 0;
    for (const auto& executor : live_executors(name)) waiting += executor->pending();
    return waiting;
}

std::size_t WorkerPoolSim::run_all() {
    std::size_t ran = 0;
    for (;;) {
        const std::size_t round = run_pending() + run_executor({});
        if (round == 0) return ran;
        ran += round;
    }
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

void WorkerPoolSim::record_failure(std::string text) {
    const std::lock_guard lock(mutex_);
    failures_.push_back(std::move(text));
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
    record_failure(std::move(failure));
}

ExecutorSim::~ExecutorSim() {
    std::deque<Task> dropped;
    const std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
}

void ExecutorSim::post(Task task) {
    if (!task) return;
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

std::size_t ExecutorSim::drop_pending() {
    std::deque<Task> dropped;
    {
        const std::lock_guard lock(mutex_);
        dropped.swap(tasks_);
    }
    return dropped.size();
}

std::size_t ExecutorSim::run_pending() {
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            const std::lock_guard lock(mutex_);
            if (tasks_.empty()) return ran;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        pool_.run_guarded(task);
        ++ran;
    }
}

std::size_t ExecutorSim::pending() const {
    const std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace wrenholm
