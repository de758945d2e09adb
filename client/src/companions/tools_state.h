#pragma once

// What the classroom-tools float keeps between commands. The main page's snapshot is kept so the
// float can open and answer at once instead of asking the page and waiting; the pulse numbers
// tell a late acknowledgement of an old opening from one of the current one. Opening runs on a
// worker while the other commands run on the loop, so each record has a lock; the two are never
// nested and never held across a window or page call, so a slow page cannot stall the loop. The
// snapshot and size rules live here too, so that no command keeps a copy of its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "framework/geometry.h"

namespace wrenholm {

// A snapshot's compact JSON must stay below this many bytes.
inline constexpr std::size_t kToolsSnapshotLimit = 262'144;
inline constexpr std::size_t kToolsScopeMaxBytes = 255;
inline constexpr std::string_view kUnknownToolsLayout = "未知浮窗布局";

using SteadyTime = std::chrono::steady_clock::time_point;

struct StoredSnapshot {
    Json snapshot;          // as the main page sent it
    SteadyTime stored_at;   // the loop's monotonic clock
};

struct PulseState {
    std::optional<std::uint64_t> pending_pulse;  // sent to the main page, not yet acknowledged
    std::uint64_t generation = 0;                // the current opening; every opening and reset adds 1
    std::uint64_t pulse_counter = 0;             // the last pulse id issued; never reset
};

// What the pulse of opening `generation` does at one tick.
struct PulseStep {
    enum class Kind { stop, wait, send };
    Kind kind = Kind::stop;
    std::uint64_t pulse_id = 0;  // for send
};

enum class PublishOutcome { replaced, closed, scope_changed };
enum class OperationCheck { fresh, closed, stale };

class ToolsState {
public:
    // The snapshot record.

    void store(Json snapshot, SteadyTime now);
    void drop_snapshot();
    [[nodiscard]] bool has_snapshot() const;
    // Replaces the stored snapshot when one is stored and its "scope" equals the new one's.
    PublishOutcome publish(Json snapshot, SteadyTime now);
    // A copy of the stored snapshot while less than `fresh_for` has passed since it was stored.
    [[nodiscard]] std::optional<Json> snapshot_younger_than(SteadyTime now, std::chrono::nanoseconds fresh_for) const;
    // Whether a tool operation with this "scope" (null when absent) may act on the stored snapshot:
    // one stored, at most `fresh_for` old, and the same scope.
    [[nodiscard]] OperationCheck check_operation(const Json& scope, SteadyTime now,
                                                 std::chrono::nanoseconds fresh_for) const;
    [[nodiscard]] std::optional<StoredSnapshot> stored() const;

    // The pulse record.

    // A new opening: the generation moves on and nothing is pending. Returns the new generation.
    std::uint64_t begin_opening();
    // The end of the opening: the generation moves on, so its pulse stops at its next tick.
    void end_opening();
    // At a tick of opening `generation`: stop when another opening began, wait while a pulse is
    // pending, else issue the next pulse id and mark it pending.
    PulseStep next_pulse(std::uint64_t generation);
    // Clears the pending pulse when both numbers match it; false (nothing changed) otherwise.
    bool acknowledge(std::uint64_t generation, std::uint64_t pulse_id);
    [[nodiscard]] PulseState pulse() const;

private:
    mutable std::mutex stored_mutex_;
    std::optional<StoredSnapshot> stored_;
    mutable std::mutex pulse_mutex_;
    PulseState pulse_;
};

// The snapshot rule: "scope" a string of 1 to 255 bytes, "timer", "draw" and "sound" objects, and
// the whole below kToolsSnapshotLimit bytes of compact JSON. Cheap checks first.
[[nodiscard]] bool validate_tools_snapshot(const Json& value);

// The float's inner size for a layout object {"tool", "count", "compact", "expanded"}, or
// kUnknownToolsLayout for a tool without a size.
[[nodiscard]] Result<LogicalSize> tools_layout_size(const Json& layout);

// The layout an opening asks for, taken from the snapshot: its tool (else "timer"), the draw count
// and whether the timer runs.
[[nodiscard]] Json opening_layout(const Json& snapshot);

}  // namespace wrenholm
