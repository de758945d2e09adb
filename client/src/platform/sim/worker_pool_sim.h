#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/workers.h"

namespace wrenholm {

class ExecutorSim;

// The worker pool of the simulated desktop. On demand (the default), spawned tasks and the tasks of its
// executors wait until the test runs them on its own thread, so their order is the test's choice; with
// real threads each spawned task gets a thread of its own and executors run on threads of their own
// (ExecutorThreads). A task that throws is recorded, never rethrown.
class WorkerPoolSim final : public WorkerPool {
public:
    enum class Mode { OnDemand, Threads };

    explicit WorkerPoolSim(Mode mode = Mode::OnDemand) : mode_(mode) {}
    // Shuts the pool down.
    ~WorkerPoolSim() override;
    WorkerPoolSim(const WorkerPoolSim&) = delete;
    WorkerPoolSim& operator=(const WorkerPoolSim&) = delete;

    void spawn(Task task) override;
    // Drops the waiting spawned tasks, joins the threads and refuses later spawns.
    void shut_down() override;
    [[nodiscard]] std::shared_ptr<Executor> make_executor(std::string_view name, std::size_t max_threads) override;

    // Runs the waiting spawned tasks, and the ones they spawn, on the calling thread. Returns how many
    // ran. Executors' tasks are not among them.
    std::size_t run_pending();
    [[nodiscard]] std::size_t pending() const;
    // On demand: runs the waiting tasks of every live executor of that name, in order, and the ones
    // they post. Returns how many ran.
    std::size_t run_executor(std::string_view name);
    // On demand: the tasks waiting in the executors of that name.
    [[nodiscard]] std::size_t executor_pending(std::string_view name) const;
    // On demand: spawned tasks and every executor's tasks, until none waits. Returns how many ran.
    std::size_t run_all();
    // Waits for every thread started so far.
    void join();
    // What thrown tasks said, in order.
    [[nodiscard]] std::vector<std::string> failures() const;

private:
    friend class ExecutorSim;
    void run_guarded(const Task& task);
    void record_failure(std::string text);
    [[nodiscard]] std::vector<std::shared_ptr<ExecutorSim>> live_executors(std::string_view name) const;

    Mode mode_;
    mutable std::mutex mutex_;
    std::deque<Task> pending_;
    bool shut_down_ = false;
    std::vector<std::thread> threads_;
    std::vector<std::string> failures_;
    std::vector<std::weak_ptr<ExecutorSim>> executors_;
};

// An executor of the simulated pool in on-demand mode: its tasks wait until the test runs them.
class ExecutorSim final : public Executor {
public:
    ExecutorSim(WorkerPoolSim& pool, std::string name) : pool_(pool), name_(std::move(name)) {}
    ~ExecutorSim() override;
    ExecutorSim(const ExecutorSim&) = delete;
    ExecutorSim& operator=(const ExecutorSim&) = delete;

    void post(Task task) override;
    std::size_t drop_pending() override;
    // Runs what waits, on the calling thread: nothing else would ever run it.
    void drain() override { (void)run_pending(); }
    [[nodiscard]] const std::string& name() const override { return name_; }

    std::size_t run_pending();
    [[nodiscard]] std::size_t pending() const;

private:
    WorkerPoolSim& pool_;
    const std::string name_;
    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
};

}  // namespace wrenholm
