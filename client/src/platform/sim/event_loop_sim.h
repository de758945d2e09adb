#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "framework/event_loop.h"

namespace wrenholm {

// The event loop of the simulated desktop: a task queue and a virtual clock. Time moves only when a
// test calls advance(), which fires the due timers in order, each at its due time. post() and
// post_after() are safe from any thread; everything else belongs to the loop thread (the thread that
// made the loop, or the one that called run()). Once exit() was called no further task runs.
class EventLoopSim final : public EventLoop {
public:
    // What run() returns when the work ran out before anyone asked to exit.
    static constexpr int kStillRunning = -1;

    EventLoopSim();

    void post(Task task) override;
    TimerId post_after(std::chrono::milliseconds delay, Task task) override;
    void cancel_timer(TimerId id) override;
    [[nodiscard]] bool is_loop_thread() const override;
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override;
    // Runs on_ready and all the work it causes. Returns the exit code once exit() is called; when the
    // work runs out first it returns kStillRunning (or, with block_when_idle, waits for posts from
    // other threads), and the test goes on driving the loop.
    int run(Task on_ready) override;
    void exit(int code) override;

    // Runs queued tasks and due timers, including those they add, until none is left. Returns how many ran.
    std::size_t run_until_idle();
    // Moves the virtual clock forward, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds by);

    // Makes run() wait for posts instead of returning when idle (for work on real threads).
    void set_block_when_idle(bool block) { block_when_idle_ = block; }
    [[nodiscard]] std::optional<int> exit_code() const;
    [[nodiscard]] std::size_t pending_tasks() const;
    [[nodiscard]] std::size_t pending_timers() const;
    // Virtual time passed since the loop was made.
    [[nodiscard]] std::chrono::milliseconds elapsed() const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    // Takes the next task or due timer, or nothing when idle or exited.
    std::optional<Task> next_runnable();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::map<std::pair<TimePoint, TimerId>, Task> timers_;
    std::map<TimerId, TimePoint> timer_due_;
    TimerId next_timer_id_ = 1;
    TimePoint start_;
    TimePoint now_;
    std::optional<int> exit_code_;
    std::atomic<std::thread::id> loop_thread_;
    bool block_when_idle_ = false;
};

}  // namespace wrenholm
