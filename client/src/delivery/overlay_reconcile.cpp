#include "delivery/overlay_reconcile.h"

#include <utility>

#include "delivery/overlay.h"

namespace wrenholm {
namespace {

// What a version folder holds: nothing, a known version, the remains of one (no manifest), or
// files whose manifest cannot be read.
struct Slot {
    std::filesystem::path path;
    bool exists = false;
    std::optional<std::string> version;
    bool untold = false;

    [[nodiscard]] bool remains() const { return exists && !version && !untold; }

    [[nodiscard]] bool holds(const std::string& wanted) const {
        return exists && !wanted.empty() && version == wanted;
    }
};

Slot look_at(FileSystem& files, std::filesystem::path path) {
    Slot slot;
    slot.path = std::move(path);
    auto found = look_at_version_folder(files, slot.path);
    if (!found) {
        slot.exists = true;
        slot.untold = true;
    } else {
        slot.exists = found->exists;
        slot.version = std::move(found->version);
    }
    return slot;
}

class Reconciler {
public:
    explicit Reconciler(Overlay& overlay)
        : files_(overlay.files()),
          current_(look_at(files_, overlay.folder(kCurrentFolder))),
          previous_(look_at(files_, overlay.folder(kPreviousFolder))),
          staging_(look_at(files_, overlay.folder(kStagingFolder))) {}

    // Puts the folders in line with `state`, changing the state only where no folder can match
    // it. False when a move failed, or when a version folder cannot be told: "current" and
    // "previous" only ever come from verified packages, so a manifest that cannot be read there
    // is a fault of the moment (or damage), and nothing is moved or forgotten on its account.
    bool run(State& state) {
        if (current_.untold || previous_.untold) return false;
        // The remains of a removal cut short: finish it.
        if (current_.remains() && !clear(current_)) return false;
        if (previous_.remains() && !clear(previous_)) return false;
        if (!place_current(state)) return false;
        return place_previous(state);
    }

private:
    // Moves the folder `from` to the empty name `to`, keeping the slots in step.
    bool move(Slot& from, Slot& to) {
        if (!files_.rename(from.path, to.path)) return false;
        to.exists = true;
        to.version = std::move(from.version);
        to.untold = std::exchange(from.untold, false);
        from.exists = false;
        from.version.reset();
        return true;
    }

    bool clear(Slot& slot) {
        if (!slot.exists) return true;
        if (!remove_version_folder(files_, slot.path)) return false;
        slot.exists = false;
        slot.version.reset();
        slot.untold = false;
        return true;
    }

    // Parks the folder in "staging", which only ever holds work in progress.
    bool park(Slot& slot) {
        if (!clear(staging_)) return false;
        return move(slot, staging_);
    }

    bool place_current(State& state) {
        const std::string& wanted = state.current_version;
        if (wanted.empty()) {
            // An install that never got recorded: "current" must not serve a version the state
            // does not name.
            return !current_.exists || park(current_);
        }
        if (current_.holds(wanted)) return true;
        if (previous_.holds(wanted)) {
            // The install stopped after moving the current version aside.
            if (current_.exists && !park(current_)) return false;
            return move(previous_, current_);
        }
        if (staging_.holds(wanted)) {
            // The rollback stopped after moving the current version aside. What "current" holds
            // now belongs in "previous" when it is the previous version, otherwise nowhere.
            if (current_.exists) {
                if (current_.holds(state.previous_version) && !previous_.holds(state.previous_version)) {
                    if (!clear(previous_) || !move(current_, previous_)) return false;
                } else if (!clear(current_)) {
                    return false;
                }
            }
            return move(staging_, current_);
        }
        // No folder holds the version the state names: what "current" serves is the truth.
        const std::string served = current_.exists ? current_.version.value_or(std::string()) : std::string();
        if (state.pending_version == wanted) {
            state.pending_version.clear();
            state.pending_seen = false;
        }
        state.current_version = served;
        return true;
    }

    bool place_previous(State& state) {
        const std::string& wanted = state.previous_version;
        if (previous_.holds(wanted)) return true;
        if (!wanted.empty() && !previous_.exists && staging_.holds(wanted)) return move(staging_, previous_);
        // A previous folder that the state does not name would be put in place by a rollback
        // under a version it does not hold; a previous version that no folder holds cannot be.
        if (!wanted.empty()) state.previous_version.clear();
        return clear(previous_);
    }

    FileSystem& files_;
    Slot current_;
    Slot previous_;
    Slot staging_;
};

}  // namespace

void reconcile_overlay_folders(Overlay& overlay, const OverlayLog& log) {
    const State before = overlay.state();
    State after = before;
    Reconciler reconciler(overlay);
    // A failed move leaves the rest for the next start; a state corrected so far still counts.
    (void)reconciler.run(after);
    if (after == before) return;
    overlay.replace_state(after);
    if (auto saved = save_overlay_state(overlay, after); !saved) {
        log("[overlay] 初始化状态失败: " + saved.error().message);
    }
}

}  // namespace wrenholm
