#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/result.h"
#include "framework/event_loop.h"
#include "framework/log_sink.h"
#include "platform/win/unique_handle.h"

namespace wrenholm {

// The application's event loop on Win32: a GetMessageW loop on the thread that made it, with a
// message-only window for what other threads post. Posted tasks wait in a queue of our own, so they
// keep their order and still run while a modal loop (a menu, a message box) dispatches messages.
// Timers are kept on steady_clock in deadline order; one window timer wakes the loop for the earliest.
// What a task throws goes to `log` (empty: standard error). Make it on the thread that runs it.
class EventLoopWin final : public EventLoop {
public:
    // Fails only when the message window cannot be made.
    static Result<std::unique_ptr<EventLoopWin>> create(LogSink log = {});
    ~EventLoopWin() override;
    EventLoopWin(const EventLoopWin&) = delete;
    EventLoopWin& operator=(const EventLoopWin&) = delete;

    void post(Task task) override;
    TimerId post_after(std::chrono::milliseconds delay, Task task) override;
    void cancel_timer(TimerId id) override;
    [[nodiscard]] bool is_loop_thread() const override;
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override;
    int run(Task on_ready) override;
    // Ends a running run() once the current task is done; called when no run() is going on, it only
    // sets the code the next run() returns if nothing else ends it.
    void exit(int code) override;

    // While a hold lives, the loop's own work (posted tasks, timers) waits, though the thread's messages
    // are dispatched: for a caller that dispatches them itself until something of the system arrives
    // (WebView2's engine), and whose caller must not meet the loop's tasks half way. What waited runs
    // once the last hold ends. Loop thread only; a hold must not outlive the loop.
    class Hold {
    public:
        explicit Hold(EventLoopWin& loop);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        EventLoopWin& loop_;
    };

private:
    explicit EventLoopWin(LogSink log);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_posted();
    void run_due_timers();
    // Sets the window timer for the earliest deadline; loop thread only.
    void arm_timer();
    void run_guarded(Task& task, const char* what);
    // The last hold ended: what waited is woken.
    void resume_own_work();

    const LogSink log_;
    UniqueWindow window_;
    DWORD thread_id_ = 0;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool wake_posted_ = false;  // a task message is on its way: the queue will be drained
    // Timers by deadline, then by id, so that equal deadlines fire in the order they were set.
    std::map<std::pair<std::chrono::steady_clock::time_point, TimerId>, Task> timers_;
    std::map<TimerId, std::chrono::steady_clock::time_point> deadlines_;
    TimerId next_timer_ = 1;
    std::atomic<bool> exit_requested_ = false;
    std::atomic<int> exit_code_ = 0;
    int holds_ = 0;  // loop thread only
};

}  // namespace wrenholm
