#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "framework/cancel_token.h"
#include "framework/event_loop.h"

namespace wrenholm {

// A queue of blocking work with threads of its own: tasks start in the order they were posted, on at
// most the executor's number of threads (one thread: each task ends before the next starts). Work of
// one kind never waits behind another kind's, because each kind has its executor. Thread-safe.
// A task must not throw; one that does is reported by the pool and the executor goes on.
class Executor {
public:
    // Drops the tasks not started yet and waits for the running ones.
    virtual ~Executor() = default;

    virtual void post(Task task) = 0;
    // Drops the tasks that have not started (running ones go on; cancel them through their token).
    // Returns how many were dropped; each is destroyed without running.
    virtual std::size_t drop_pending() = 0;
    // Returns once no task is queued or running (tasks posted meanwhile are waited for as well). Never
    // call it from one of its own tasks.
    virtual void drain() = 0;
    [[nodiscard]] virtual const std::string& name() const = 0;
};

// Blocking work. spawn() is the general pool, for the asynchronous command bodies (App::spawn); kinds of
// work that must not queue behind each other make an executor each, once, and keep it:
//   shell       "settings"   1 thread   durable writes of the settings files (order per file kept)
//   delivery    "online"     4 threads  online resource fetches of the main web view
//   delivery    "prefetch"   2 threads  resource prefetches (dropped and cancelled as one)
//   delivery    "update"     1 thread   the overlay update job (download, check, install)
//   companions  "speech"     1 thread   speech recognition (one recognition at a time)
//   companions  "installer"  1 thread   installer checks of finished downloads
// An executor outlives none of the pool: drop executors before the pool goes.
class WorkerPool {
public:
    // An adapter shuts its pool down as it goes, as shut_down() does.
    virtual ~WorkerPool() = default;
    // Dropped without running once the pool is shut down.
    virtual void spawn(Task task) = 0;
    // Drops the spawned tasks that have not started, waits for the running ones and refuses later
    // spawns; the App does it as it goes, so that no task it spawned runs on after it. Idempotent.
    // Never call it from a spawned task. Executors are not affected: their owners stop them.
    virtual void shut_down() = 0;
    // A new executor with its own threads (at least one).
    [[nodiscard]] virtual std::shared_ptr<Executor> make_executor(std::string_view name, std::size_t max_threads) = 0;
};

}  // namespace wrenholm
