#pragma once

#include <string>
#include <vector>

#include "framework/ports.h"
#include "platform/sim/file_system_sim.h"
#include "platform/sim/file_system_std.h"
#include "platform/sim/http_client_sim.h"
#include "platform/sim/process_launcher_sim.h"
#include "platform/sim/desktop_sim.h"
#include "platform/sim/dialogs_sim.h"
#include "platform/sim/event_loop_sim.h"
#include "platform/sim/sim_recorder.h"
#include "platform/sim/system_sim.h"
#include "platform/sim/worker_pool_sim.h"

namespace wrenholm {

// One simulated process: every port, one operation log and one failure table. Members are declared
// so that the users of the loop go away before it.
struct PlatformSim {
    SimRecorder recorder;
    EventLoopSim loop;
    WorkerPoolSim workers;
    DesktopSim desktop{loop, recorder};
    DialogsSim dialogs{recorder};
    SystemSim system{loop, recorder};
    // The client's files go to the real file system, under whatever folders the simulated system
    // names (tests give it a folder of their own), through the recording, failing form.
    FileSystemStd real_files;
    FileSystemSim files{real_files, recorder};
    HttpClientSim http{recorder};
    ProcessLauncherSim processes{loop, recorder};

    explicit PlatformSim(WorkerPoolSim::Mode worker_mode = WorkerPoolSim::Mode::OnDemand) : workers(worker_mode) {}

    [[nodiscard]] Platform ports() { return Platform{loop, workers, desktop, dialogs, system, files, http, processes}; }

    [[nodiscard]] std::vector<std::string> log() const { return recorder.log(); }
    void clear_log() { recorder.clear_log(); }
    // Makes every later attempt of the operation fail with the text, until healed.
    void fail(std::string operation, std::string text) { recorder.fail(std::move(operation), std::move(text)); }
    void heal(const std::string& operation) { recorder.heal(operation); }
};

}  // namespace wrenholm
