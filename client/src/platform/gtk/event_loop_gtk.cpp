#include "platform/gtk/event_loop_gtk.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ref.h"

namespace wrenholm {

Result<void> start_gtk_on_x11() {
    gdk_set_allowed_backends("x11");
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("cannot open the X11 display \"") + (display != nullptr ? display : "") + "\"");
    }
    return {};
}

// A GSource that is ready while the task queue holds something. post() wakes the context after queueing.
struct EventLoopGtk::TaskSource {
    GSource base;
    EventLoopGtk* loop;

    static gboolean ready(GSource* source) {
        auto* self = reinterpret_cast<TaskSource*>(source)->loop;
        // Once exit is asked for, nothing more runs until run() has returned; a nested loop that goes on
        // meanwhile (a modal dialog) must not find this source ready, or it would spin.
        if (self->exit_requested_) return FALSE;
        std::lock_guard lock(self->mutex_);
        return self->tasks_.empty() ? FALSE : TRUE;
    }
    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return ready(source);
    }
    static gboolean check(GSource* source) { return ready(source); }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        dispatch_tasks(reinterpret_cast<TaskSource*>(source)->loop);
        return G_SOURCE_CONTINUE;
    }
    static GSourceFuncs* funcs() {
        static GSourceFuncs f{prepare, check, dispatch, nullptr, nullptr, nullptr};
        return &f;
    }
};

struct EventLoopGtk::Timer {
    EventLoopGtk* loop;
    TimerId id;
    Task task;
};

EventLoopGtk::EventLoopGtk(LogSink log)
    : log_(std::move(log)),
      source_(g_source_new(TaskSource::funcs(), sizeof(TaskSource))),
      main_loop_(g_main_loop_new(nullptr, FALSE)),
      loop_thread_(std::this_thread::get_id()) {
    reinterpret_cast<TaskSource*>(source_.get())->loop = this;
    g_source_set_priority(source_.get(), G_PRIORITY_DEFAULT);
    g_source_set_name(source_.get(), "wrenholm posted tasks");
    g_source_attach(source_.get(), nullptr);
}

EventLoopGtk::~EventLoopGtk() {
    std::unordered_map<TimerId, unsigned> timers;
    {
        std::lock_guard lock(mutex_);
        timers.swap(timers_);
    }
    for (const auto& [id, source_id] : timers) g_source_remove(source_id);
    // Off the context before the tasks it would run are dropped.
    source_.reset();
    std::deque<Task> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
}

void EventLoopGtk::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    g_main_context_wakeup(nullptr);
}

int EventLoopGtk::dispatch_tasks(void* data) {
    auto* self = static_cast<EventLoopGtk*>(data);
    // Only the tasks queued so far: a task that posts again must not keep this dispatch going forever and
    // starve input, drawing and timers.
    std::deque<Task> batch;
    {
        std::lock_guard lock(self->mutex_);
        batch.swap(self->tasks_);
    }
    while (!batch.empty()) {
        if (self->exit_requested_) {
            // Put back what has not run, in order, ahead of anything posted meanwhile.
            std::lock_guard lock(self->mutex_);
            while (!batch.empty()) {
                self->tasks_.push_front(std::move(batch.back()));
                batch.pop_back();
            }
            break;
        }
        Task task = std::move(batch.front());
        batch.pop_front();
        guarded(self->log_, "a posted task", [&] { task(); });
    }
    return G_SOURCE_CONTINUE;
}

TimerId EventLoopGtk::post_after(std::chrono::milliseconds delay, Task task) {
    const auto ms = delay.count() <= 0 ? 0
                    : delay.count() >= std::numeric_limits<guint>::max()
                        ? std::numeric_limits<guint>::max()
                        : static_cast<guint>(delay.count());
    std::lock_guard lock(mutex_);
    const TimerId id = next_timer_++;
    auto timer = std::make_unique<Timer>(this, id, std::move(task));
    // g_timeout_add_full is safe from any thread; the mutex keeps the id map in step with the source. The
    // source owns the timer from then on and drops it when it goes.
    timers_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, fire_timer, timer.release(), drop_timer);
    return id;
}

int EventLoopGtk::fire_timer(void* data) {
    auto* timer = static_cast<Timer*>(data);
    {
        std::lock_guard lock(timer->loop->mutex_);
        timer->loop->timers_.erase(timer->id);
    }
    guarded(timer->loop->log_, "a timer task", [&] { timer->task(); });
    return G_SOURCE_REMOVE;
}

void EventLoopGtk::drop_timer(void* data) { delete static_cast<Timer*>(data); }

void EventLoopGtk::cancel_timer(TimerId id) {
    unsigned source_id = 0;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) return;
        source_id = it->second;
        timers_.erase(it);
    }
    g_source_remove(source_id);
}

bool EventLoopGtk::is_loop_thread() const { return std::this_thread::get_id() == loop_thread_.load(); }

std::chrono::steady_clock::time_point EventLoopGtk::now() const { return std::chrono::steady_clock::now(); }

int EventLoopGtk::run(Task on_ready) {
    loop_thread_ = std::this_thread::get_id();
    exit_requested_ = false;
    post(std::move(on_ready));
    g_main_loop_run(main_loop_.get());
    // Tasks still queued run when the context is iterated again (a later run, or a test pumping it).
    exit_requested_ = false;
    return exit_code_;
}

void EventLoopGtk::exit(int code) {
    exit_code_ = code;
    // Only a running loop can end; otherwise the queue would stay shut with no run() to open it again.
    if (!g_main_loop_is_running(main_loop_.get())) return;
    exit_requested_ = true;
    g_main_loop_quit(main_loop_.get());
}

}  // namespace wrenholm
