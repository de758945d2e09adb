#pragma once

// The overlay: a folder of front-end files that replaces, adds or removes files of the embedded
// front end without a new installer, with its persisted state. One shared object per process,
// built by the setup step and registered as shared state, where resource delivery, the overlay
// commands and the update job find it.

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/result.h"
#include "framework/file_system.h"

namespace wrenholm {

class App;

// The persisted overlay state ("state.json"). An empty text means "no such version".
struct State {
    std::string base_version;
    std::string current_version;
    std::string previous_version;
    std::string pending_version;
    bool pending_seen = false;

    friend bool operator==(const State&, const State&) = default;
};

struct Overlay {
    std::filesystem::path root;  // "overlay" in the application data folder
    std::string base;            // the base version the process started with
    FileSystem* files = nullptr; // the application's file system

    // Readers copy under the lock; writers replace the whole record. Neither lock is held across a
    // file operation, and the two are never held together.
    mutable std::shared_mutex state_mutex;
    State state;
    mutable std::shared_mutex deleted_mutex;
    std::unordered_set<std::string> deleted_paths;  // normalised package paths

    [[nodiscard]] State current_state() const;
    void replace_state(State next);
};

inline constexpr std::string_view kOverlayFolder = "overlay";
inline constexpr std::string_view kOverlayStateFile = "state.json";

// Builds the overlay for the base version (possibly empty). A stored state of another base
// version, or none with a non-empty base, resets the overlay: the version folders and
// "state.json" go, and a fresh state for the base is saved. Never fails; a state that cannot be
// saved stays in memory and "[overlay] 初始化状态失败: ..." is logged.
[[nodiscard]] std::shared_ptr<Overlay> init_overlay(App& app, std::string_view base_version);

// The state as "state.json" holds it, or nothing when the text is not a valid state.
[[nodiscard]] std::optional<State> read_overlay_state(std::string_view text);
// Writes the state (indented, members in field order) through a temporary file and a rename, so
// that a crash never leaves a torn file. The in-memory state is the caller's business.
[[nodiscard]] Result<void> save_overlay_state(const Overlay& overlay, const State& state);

// Rebuilds the deleted set from "current/overlay-manifest.json"; any failure gives an empty set.
void reload_deleted_set(Overlay& overlay);
[[nodiscard]] bool is_deleted_path(const Overlay& overlay, std::string_view path);

// Builds the overlay for the base version, confirms or rolls back an unconfirmed version, and
// registers the overlay as shared state, in that order. Loop thread, from the setup step.
std::shared_ptr<Overlay> start_overlay(App& app, std::string_view base_version);

// Gives a pending version one start in which to be confirmed: at its first start it is marked
// seen; at a later start it is rolled back to the previous version. Outcomes show only on disk, in
// the state and as "[overlay] ..." lines in the application's log. Runs before the overlay is shared.
void check_pending_overlay(App& app, Overlay& overlay);

}  // namespace wrenholm
