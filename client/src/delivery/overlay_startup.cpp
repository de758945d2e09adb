#include "delivery/overlay_startup.h"

#include <utility>

#include "delivery/update_lock.h"
#include "framework/app.h"

namespace wrenholm {
namespace {

Result<void> move_previous_back(Overlay& overlay) {
    FileSystem& files = overlay.files();
    const std::filesystem::path current = overlay.folder(kCurrentFolder);
    const std::filesystem::path previous = overlay.folder(kPreviousFolder);
    const std::filesystem::path staging = overlay.folder(kStagingFolder);

    // "current" is parked and then deleted, so it must hold the version being rolled back; a
    // folder that cannot be told (the start-up reconcile gave up on it) may be the very version
    // the rollback goes back to.
    const std::string rolled_back = overlay.state().current_version;
    auto in_current = version_in_folder(files, current);
    if (!in_current) return fail("\"current\" cannot be told: " + in_current.error().message);
    if (in_current->has_value() && **in_current != rolled_back) {
        return fail("\"current\" holds version " + **in_current + ", not " + rolled_back);
    }

    if (entry_exists(files, staging)) {
        if (auto removed = remove_version_folder(files, staging); !removed) return removed;
    }
    if (entry_exists(files, current)) {
        if (auto moved = files.rename(current, staging); !moved) return moved;
    }
    const bool had_previous = entry_exists(files, previous);
    if (had_previous) {
        if (auto moved = files.rename(previous, current); !moved) {
            if (entry_exists(files, staging)) (void)files.rename(staging, current);
            return moved;
        }
    }

    State next = overlay.state();
    next.current_version = std::exchange(next.previous_version, std::string());
    next.pending_version.clear();
    next.pending_seen = false;
    if (auto saved = save_overlay_state(overlay, next); !saved) {
        if (had_previous && entry_exists(files, current)) (void)files.rename(current, previous);
        if (entry_exists(files, staging)) (void)files.rename(staging, current);
        return saved;
    }
    overlay.replace_state(std::move(next));
    if (entry_exists(files, staging)) (void)remove_version_folder(files, staging);
    reload_deleted_set(overlay);
    return {};
}

Result<void> roll_back(Overlay& overlay) {
    auto rolled_back = move_previous_back(overlay);
    // A failed rollback may still have moved folders (when putting them back failed too).
    reload_current_files(overlay);
    return rolled_back;
}

}  // namespace

void check_pending_overlay(Overlay& overlay, const OverlayLog& log) {
    State copy = overlay.state();
    if (copy.pending_version.empty()) return;
    if (!copy.pending_seen) {
        copy.pending_seen = true;
        if (auto saved = save_overlay_state(overlay, copy); !saved) {
            log("[overlay] 记录待确认启动失败: " + saved.error().message);
            return;
        }
        overlay.replace_state(std::move(copy));
        return;
    }
    log("[overlay] 未确认版本 " + copy.pending_version + "，回滚到 " + copy.previous_version);
    if (auto rolled_back = roll_back(overlay); !rolled_back) {
        log("[overlay] 回滚失败: " + rolled_back.error().message);
    }
}

void check_pending_overlay(App& app, Overlay& overlay) {
    check_pending_overlay(overlay, [&app](std::string_view line) { app.log(line); });
}

std::shared_ptr<Overlay> start_overlay(App& app, std::string_view base_version) {
    std::shared_ptr<Overlay> overlay = init_overlay(app, base_version);
    check_pending_overlay(app, *overlay);
    app.manage(overlay);
    app.manage(std::make_shared<OverlayUpdates>(app.workers()));
    return overlay;
}

}  // namespace wrenholm
