#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/result.h"
#include "framework/event_loop.h"
#include "framework/log_sink.h"
#include "platform/gtk/gobject_ref.h"

namespace wrenholm {

// Starts GTK on the X11 backend (Wayland does not let a client place its windows). Call once, on the
// thread that will run the loop, before any other GTK adapter is made.
[[nodiscard]] Result<void> start_gtk_on_x11();

// The GLib main loop of the default main context as the application's event loop. Posted tasks wait in
// a queue of our own that a custom source drains, so they keep their order and run even while a nested
// GTK loop (a modal dialog) runs. What a task throws goes to `log` (empty: standard error).
class EventLoopGtk final : public EventLoop {
public:
    explicit EventLoopGtk(LogSink log = {});
    ~EventLoopGtk() override;
    EventLoopGtk(const EventLoopGtk&) = delete;
    EventLoopGtk& operator=(const EventLoopGtk&) = delete;

    void post(Task task) override;
    TimerId post_after(std::chrono::milliseconds delay, Task task) override;
    void cancel_timer(TimerId id) override;
    [[nodiscard]] bool is_loop_thread() const override;
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override;
    int run(Task on_ready) override;
    // Ends a running run(); called when no run() is going on, it only sets the code the next run()
    // would return if nothing else ends it.
    void exit(int code) override;

private:
    struct TaskSource;
    struct Timer;
    static int dispatch_tasks(void* self);
    static int fire_timer(void* timer);
    static void drop_timer(void* timer);

    const LogSink log_;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    std::unordered_map<TimerId, unsigned> timers_;  // id -> GLib source id, until it fires or is cancelled
    TimerId next_timer_ = 1;
    GSourcePtr source_;  // attached to the default context until the loop goes
    GMainLoopPtr main_loop_;
    std::atomic<std::thread::id> loop_thread_;
    std::atomic<bool> exit_requested_ = false;
    std::atomic<int> exit_code_ = 0;
};

}  // namespace wrenholm
