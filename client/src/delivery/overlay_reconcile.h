#pragma once

// Bringing the overlay folders in line with "state.json" at start.
//
// The state file is the record of what was decided: an install or a rollback moves the version
// folders first and saves the state last. A process that stops in between leaves folders that
// disagree with the state. Each version folder carries its own "overlay-manifest.json", which
// names the version it holds, so the folders can be told apart and put back: "current" gets the
// version the state calls current, "previous" the one it calls previous, and whatever no field
// names is parked in "staging" (a work folder that the next update empties). Only when the
// state names a version that no folder holds does the state give way to what "current" holds.

#include "delivery/overlay.h"

namespace wrenholm {

// Runs once at start, before the pending check, while nothing else holds the overlay. A changed
// state is saved ("[overlay] 初始化状态失败: ..." when that fails); a folder move that fails
// leaves the rest for the next start.
void reconcile_overlay_folders(Overlay& overlay, const OverlayLog& log);

}  // namespace wrenholm
