/*
 * Runs posted tasks and timers against a virtual clock, with one mutex over all the queue state.
 * post and post_after queue work and wake any waiter in run(); next_runnable hands out queued
 * tasks first, then timers whose due time has come. run_until_idle, advance and run all drain work
 * through it. Timers are keyed by due time and id, with a second map from id to due time so that
 * cancel_timer can find the entry. The clock moves only inside advance, and once an exit code is
 * set next_runnable hands out nothing more.
 */
#include "platform/sim/event_loop_sim.h"

namespace wrenholm {

// Any fixed point will do; a non-zero one keeps "time zero" from looking special.
EventLoopSim::EventLoopSim()
    : start_(TimePoint() + std::chrono::hours(1000)), now_(start_), loop_thread_(std::this_thread::get_id()) {}

void EventLoopSim::post(Task task) {
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

TimerId EventLoopSim::post_after(std::chrono::milliseconds delay, Task task) {
    TimerId id = 0;
    {
        const std::lock_guard lock(mutex_);
        id = next_timer_id_++;
        // A negative delay is clamped to zero, so the timer is due at once and fires on the next
        // run_until_idle without the clock moving.
        const TimePoint due = now_ + std::max(delay, std::chrono::milliseconds(0));
        // The (due, id) key orders timers by due time, and timers due at the same moment by id,
        // which is the order they were posted.
        timers_.emplace(std::make_pair(due, id), std::move(task));
        timer_due_.emplace(id, due);
    }
    wake_.notify_all();
    return id;
}

void EventLoopSim::cancel_timer(TimerId id) {
    const std::lock_guard lock(mutex_);
    const auto found = timer_due_.find(id);
    // An unknown id, or one whose timer already fired or was cancelled, is ignored.
    if (found == timer_due_.end()) return;
    timers_.erase(std::make_pair(found->second, id));
    timer_due_.erase(found);
}

bool EventLoopSim::is_loop_thread() const { return loop_thread_.load() == std::this_thread::get_id(); }

std::chrono::steady_clock::time_point EventLoopSim::now() const {
    const std::lock_guard lock(mutex_);
    return now_;
}

void EventLoopSim::exit(int code) {
    {
        const std::lock_guard lock(mutex_);
        // Only the first exit code is kept; later calls just wake the waiter.
        if (!exit_code_) exit_code_ = code;
    }
    wake_.notify_all();
}

std::optional<Task> EventLoopSim::next_runnable() {
    const std::lock_guard lock(mutex_);
    // After exit, queued tasks and timers stay where they are but never run.
    if (exit_code_) return std::nullopt;
    if (!tasks_.empty()) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        return task;
    }
    if (!timers_.empty() && timers_.begin()->first.first <= now_) {
        auto node = timers_.extract(timers_.begin());
        timer_due_.erase(node.key().second);
        return std::move(node.mapped());
    }
    return std::nullopt;
}

std::size_t EventLoopSim::run_until_idle() {
    std::size_t ran = 0;
    while (auto task = next_runnable()) {
        // An empty task is skipped but still counted as run.
        if (*task) (*task)();
        ++ran;
    }
    return ran;
}

void EventLoopSim::advance(std::chrono::milliseconds by) {
    TimePoint target;
    {
        const std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    for (;;) {
        run_until_idle();
        const std::lock_guard lock(mutex_);
        // Timers added by fired ones also fire here if they fall due within the target.
        if (exit_code_ || timers_.empty() || timers_.begin()->first.first > target) break;
        // The clock steps to each timer's due time before it runs, so now() reads its due time;
        // advance(100) with timers at 30 and 70 moves the clock to 30, then 70, then 100.
        now_ = std::max(now_, timers_.begin()->first.first);
    }
    {
        const std::lock_guard lock(mutex_);
        if (now_ < target) now_ = target;
    }
    run_until_idle();
}

int EventLoopSim::run(Task on_ready) {
    // The thread that calls run() becomes the loop thread, replacing the constructing one.
    loop_thread_ = std::this_thread::get_id();
    post(std::move(on_ready));
    for (;;) {
        run_until_idle();
        std::unique_lock lock(mutex_);
        if (exit_code_) return *exit_code_;
        // Without blocking, idle means return, and the test drives the loop from here.
        if (!block_when_idle_) return kStillRunning;
        wake_.wait(lock, [this] {
            return exit_code_ || !tasks_.empty() || (!timers_.empty() && timers_.begin()->first.first <= now_);
        });
    }
}

std::optional<int> EventLoopSim::exit_code() const {
    const std::lock_guard lock(mutex_);
    return exit_code_;
}

std::size_t EventLoopSim::pending_tasks() const {
    const std::lock_guard lock(mutex_);
    return tasks_.size();
}

std::size_t EventLoopSim::pending_timers() const {
    const std::lock_guard lock(mutex_);
    return timers_.size();
}

std::chrono::milliseconds EventLoopSim::elapsed() const {
    const std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
}

}  // namespace wrenholm
