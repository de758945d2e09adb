#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace wrenholm {

using Task = std::function<void()>;
using TimerId = std::uint64_t;

// The one event-loop thread that owns every window, web view, menu and tray object. Every other port
// may be used only on that thread; post and post_after may be called from any thread.
class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Queues a task to run on the loop thread, after the tasks queued before it.
    virtual void post(Task task) = 0;
    // Runs a task on the loop thread once the delay has passed (the simulated loop uses a virtual clock).
    virtual TimerId post_after(std::chrono::milliseconds delay, Task task) = 0;
    // Cancels a timer that has not fired yet; a fired or unknown id is ignored.
    virtual void cancel_timer(TimerId id) = 0;
    // True on the loop thread.
    [[nodiscard]] virtual bool is_loop_thread() const = 0;
    // The loop's monotonic clock.
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;

    // Runs the loop on the calling thread: on_ready runs once when the loop is ready; returns the exit code.
    virtual int run(Task on_ready) = 0;
    // Ends run() with the code after the current task.
    virtual void exit(int code) = 0;
};

}  // namespace wrenholm
