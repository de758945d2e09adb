/*
 * EventLoopWin runs all work on the thread that created it. A hidden message-only window gets
 * three private messages, and its window procedure drains the task queue, fires due timers, or
 * only wakes GetMessageW for an exit. Tasks and timers sit under one mutex so any thread may post
 * or set a timer, while a flag keeps at most one task message pending. A Hold counter makes the
 * procedure set both kinds of work aside until resume_own_work wakes them again.
 */
#include "platform/win/event_loop_win.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/win_error.h"
#include "platform/win/window_class.h"

namespace wrenholm {
namespace {

constexpr UINT kTasksPosted = WM_APP + 1;
constexpr UINT kTimersChanged = WM_APP + 2;
constexpr UINT kExitAsked = WM_APP + 3;
constexpr UINT_PTR kWakeTimer = 1;
constexpr const wchar_t* kEventLoopWindowClass = L"WrenholmEventLoop";

}  // namespace

EventLoopWin::EventLoopWin(LogSink log) : log_(log ? std::move(log) : LogSink(write_line_to_stderr)) {}

Result<std::unique_ptr<EventLoopWin>> EventLoopWin::create(LogSink log) {
    std::unique_ptr<EventLoopWin> loop(new EventLoopWin(std::move(log)));
    WRENHOLM_TRY(register_window_class(kEventLoopWindowClass, &EventLoopWin::window_procedure,
                                       "the event loop's window class"));
    // Recorded before the window exists: is_loop_thread compares against this, so create must run
    // on the thread that will call run.
    loop->thread_id_ = GetCurrentThreadId();
    // HWND_MESSAGE makes a window that is never shown and only receives messages; loop.get()
    // arrives as lpCreateParams for WM_NCCREATE to store.
    loop->window_.reset(CreateWindowExW(0, kEventLoopWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), loop.get()));
    if (!loop->window_) return fail(last_win_error("CreateWindowExW").prefixed("the event loop's window"));
    return loop;
}

EventLoopWin::~EventLoopWin() {
    if (window_) {
        // The pointer is cleared first, so any message the dying window still handles finds no
        // object and goes to DefWindowProcW.
        SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
        window_.reset();
    }
}

LRESULT CALLBACK EventLoopWin::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<EventLoopWin*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        switch (message) {
        case kTasksPosted:
            // Held: the queue stays as it is, and the hold's end wakes it again.
            if (self->holds_ == 0) self->run_posted();
            return 0;
        case kTimersChanged:
        case WM_TIMER:
            if (message == WM_TIMER && wparam != kWakeTimer) break;
            if (self->holds_ > 0) {
                KillTimer(window, kWakeTimer);  // armed again when the hold ends
                return 0;
            }
            // Due timers run, then the window timer is set for whatever is now earliest, or killed
            // if none is left.
            self->run_due_timers();
            self->arm_timer();
            return 0;
        case kExitAsked:
            return 0;  // only wakes GetMessageW, whose caller reads the request
        default:
            break;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void EventLoopWin::post(Task task) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // std::exchange returns the old flag, so only the first post since the last drain sends a
        // message: three posts from another thread before the loop wakes send one.
        wake = !std::exchange(wake_posted_, true);
    }
    // One message stands for the whole queue: the thread's message queue has a limit of its own.
    if (wake) PostMessageW(window_.get(), kTasksPosted, 0, 0);
}

void EventLoopWin::run_guarded(Task& task, const char* what) {
    try {
        task();
    } catch (const std::exception& e) {
        log_(std::string("a ") + what + " failed: " + e.what());
    } catch (...) {
        log_(std::string("a ") + what + " failed");
    }
}

void EventLoopWin::run_posted() {
    // Only the tasks queued now: a task that posts again must not keep input and timers waiting.
    // The flag drops first: a task may run a modal loop, which must see what is posted meanwhile.
    std::size_t batch = 0;
    {
        std::lock_guard lock(mutex_);
        batch = tasks_.size();
        wake_posted_ = false;
    }
    for (; batch > 0 && !exit_requested_; --batch) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            // The queue can be shorter than counted: a task's modal loop may have run this method
            // again and drained it.
            if (tasks_.empty()) break;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        run_guarded(task, "posted task");
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // Tasks posted during the batch wait for a fresh message: with three queued and the first
        // posting two more, three run now and the two after the next wake.
        wake = !tasks_.empty() && !std::exchange(wake_posted_, true);
    }
    if (wake) PostMessageW(window_.get(), kTasksPosted, 0, 0);
}

TimerId EventLoopWin::post_after(std::chrono::milliseconds delay, Task task) {
    const auto deadline = now() + std::max(delay, std::chrono::milliseconds(0));
    TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_timer_++;
        timers_.emplace(std::pair{deadline, id}, std::move(task));
        deadlines_.emplace(id, deadline);
    }
    // Only the loop thread touches the window timer; another thread asks it with a message to arm
    // again.
    if (is_loop_thread()) {
        arm_timer();
    } else {
        PostMessageW(window_.get(), kTimersChanged, 0, 0);
    }
    return id;
}

void EventLoopWin::cancel_timer(TimerId id) {
    Task dropped;  // destroyed outside the lock: what it holds may post or cancel in turn
    std::lock_guard lock(mutex_);
    const auto found = deadlines_.find(id);
    // An unknown id, or one whose timer already fired or was cancelled, is ignored.
    if (found == deadlines_.end()) return;
    const auto timer = timers_.find(std::pair{found->second, id});
    dropped = std::move(timer->second);
    timers_.erase(timer);
    deadlines_.erase(found);
}

void EventLoopWin::run_due_timers() {
    // The cut-off is fixed on entry, so a timer a task here sets at zero delay waits for the next
    // wake instead of running in the same pass.
    const auto due = now();
    while (!exit_requested_) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->first.first > due) return;
            auto first = timers_.begin();
            // The id is forgotten before its task runs, so cancel_timer on it from inside the task
            // does nothing.
            deadlines_.erase(first->first.second);
            task = std::move(first->second);
            timers_.erase(first);
        }
        run_guarded(task, "timer task");
    }
}

void EventLoopWin::arm_timer() {
    std::optional<std::chrono::steady_clock::time_point> earliest;
    {
        std::lock_guard lock(mutex_);
        if (!timers_.empty()) earliest = timers_.begin()->first.first;
    }
    if (!earliest) {
        KillTimer(window_.get(), kWakeTimer);
        return;
    }
    // Rounded up so the wait never ends before the deadline: 2.3 ms left waits 3 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*earliest - now());
    if (left.count() <= 0) {
        KillTimer(window_.get(), kWakeTimer);
        PostMessageW(window_.get(), kTimersChanged, 0, 0);
        return;
    }
    // A window timer may fire a little early; the deadlines decide, and an early wake arms again.
    const auto wait = std::min<std::chrono::milliseconds::rep>(left.count(), USER_TIMER_MAXIMUM);
    SetTimer(window_.get(), kWakeTimer, static_cast<UINT>(wait), nullptr);
}

EventLoopWin::Hold::Hold(EventLoopWin& loop) : loop_(loop) { ++loop_.holds_; }

EventLoopWin::Hold::~Hold() {
    if (--loop_.holds_ == 0) loop_.resume_own_work();
}

void EventLoopWin::resume_own_work() {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // A wake message swallowed by the hold left the flag set: the queue needs a message again.
        wake = !tasks_.empty();
        if (wake) wake_posted_ = true;
    }
    if (wake) PostMessageW(window_.get(), kTasksPosted, 0, 0);
    arm_timer();
}

bool EventLoopWin::is_loop_thread() const { return GetCurrentThreadId() == thread_id_; }

std::chrono::steady_clock::time_point EventLoopWin::now() const { return std::chrono::steady_clock::now(); }

int EventLoopWin::run(Task on_ready) {
    // Cleared so that an exit from an earlier run does not end this one at once; exit_code_ is
    // kept, so an exit called between runs still sets this run's code.
    exit_requested_ = false;
    if (on_ready) post(std::move(on_ready));
    arm_timer();
    MSG message;
    while (!exit_requested_) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // Someone posted WM_QUIT: its code ends the run.
            exit_code_ = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            log_(std::string("the event loop could not read its messages: ") + last_win_error("GetMessageW").message);
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return exit_code_;
}

void EventLoopWin::exit(int code) {
    exit_code_ = code;
    exit_requested_ = true;
    // The message wakes a GetMessageW that is blocked, so the loop condition is read again; both
    // fields are atomic, so any thread may call this.
    PostMessageW(window_.get(), kExitAsked, 0, 0);
}

}  // namespace wrenholm
