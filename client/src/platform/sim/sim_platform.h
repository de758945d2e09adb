#pragma once

#include <string>
#include <vector>

#include "framework/ports.h"
#include "platform/sim/sim_desktop.h"
#include "platform/sim/sim_dialogs.h"
#include "platform/sim/sim_event_loop.h"
#include "platform/sim/sim_recorder.h"
#include "platform/sim/sim_system.h"
#include "platform/sim/sim_worker_pool.h"

namespace wrenholm {

// One simulated process: every port, one operation log and one failure table. Members are declared
// so that the users of the loop go away before it.
struct SimPlatform {
    SimRecorder recorder;
    SimEventLoop loop;
    SimWorkerPool workers;
    SimDesktop desktop{loop, recorder};
    SimDialogs dialogs{recorder};
    SimSystem system{loop, recorder};

    explicit SimPlatform(SimWorkerPool::Mode worker_mode = SimWorkerPool::Mode::OnDemand) : workers(worker_mode) {}

    [[nodiscard]] Platform ports() { return Platform{loop, workers, desktop, dialogs, system}; }

    [[nodiscard]] std::vector<std::string> log() const { return recorder.log(); }
    void clear_log() { recorder.clear_log(); }
    // Makes every later attempt of the operation fail with the text, until healed.
    void fail(std::string operation, std::string text) { recorder.fail(std::move(operation), std::move(text)); }
    void heal(const std::string& operation) { recorder.heal(operation); }
};

}  // namespace wrenholm
