#pragma once

// The shared state of the classroom-tools float: the main page's last snapshot and the pulse
// bookkeeping of the current opening. Registered once by the setup step, before any window of the
// float exists; the two records have separate locks that are never held together.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/json.h"

namespace wrenholm {

class App;

struct StoredSnapshot {
    Json snapshot;                                 // as the main page sent it
    std::chrono::steady_clock::time_point stored_at;  // the loop's monotonic clock
};

struct PulseState {
    std::optional<std::uint64_t> pending_pulse;  // sent to the main page, not yet acknowledged
    std::uint64_t generation = 0;                // the current opening; every opening and reset adds 1
    std::uint64_t pulse_counter = 0;             // the last pulse id issued; never reset
};

struct ToolsState {
    std::mutex stored_mutex;
    std::optional<StoredSnapshot> stored;
    std::mutex pulse_mutex;
    PulseState pulse;
};

// Forgets the snapshot, ends the opening (the generation moves on, so its pulse loop stops) and
// hides the float. No page is told. Loop thread.
void reset_tools_state(App& app);

}  // namespace wrenholm
