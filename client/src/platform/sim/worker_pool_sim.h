#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/event_loop.h"

namespace wrenholm {

// The worker pool of the simulated desktop. On demand (the default), spawned tasks wait until the
// test runs them with run_pending() on its own thread, so their order is the test's choice; with
// real threads each task gets a thread of its own. A task that throws is recorded, never rethrown.
class WorkerPoolSim final : public WorkerPool {
public:
    enum class Mode { OnDemand, Threads };

    explicit WorkerPoolSim(Mode mode = Mode::OnDemand) : mode_(mode) {}
    // Joins the threads; tasks never run are dropped.
    ~WorkerPoolSim() override;
    WorkerPoolSim(const WorkerPoolSim&) = delete;
    WorkerPoolSim& operator=(const WorkerPoolSim&) = delete;

    void spawn(Task task) override;

    // Runs the waiting tasks, and the ones they spawn, on the calling thread. Returns how many ran.
    std::size_t run_pending();
    [[nodiscard]] std::size_t pending() const;
    // Waits for every thread started so far.
    void join();
    // What thrown tasks said, in order.
    [[nodiscard]] std::vector<std::string> failures() const;

private:
    void run_guarded(const Task& task);

    Mode mode_;
    mutable std::mutex mutex_;
    std::deque<Task> pending_;
    std::vector<std::thread> threads_;
    std::vector<std::string> failures_;
};

}  // namespace wrenholm
