#pragma once

// The start-up check of a pending overlay version: one start in which the page may confirm it,
// then a rollback to the previous version.

#include "delivery/overlay.h"

namespace wrenholm {

class App;

// At the first start of a pending version it is marked seen; at a later start, still pending,
// it is rolled back: "current" is parked in "staging", "previous" becomes "current", and the state
// is saved with the previous version as current. A failed step puts the folders back as far as
// it can and logs "[overlay] 回滚失败: ..."; the next start tries again. Runs before the overlay
// is shared.
void check_pending_overlay(Overlay& overlay, const OverlayLog& log);
void check_pending_overlay(App& app, Overlay& overlay);

}  // namespace wrenholm
