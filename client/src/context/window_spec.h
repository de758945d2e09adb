#pragma once

// The framework's description of a window, made from a configured window record.

#include "context/window_config.h"
#include "framework/window.h"

namespace wrenholm {

// Carries over what the desktop can build: label, first page, title, position, size limits and the
// window flags. Settings of other desktops (title-bar style, effects, tabbing and the like) have
// no counterpart and are dropped. A minimum or maximum size with only one axis set leaves the
// other axis unlimited.
[[nodiscard]] WindowSpec window_spec_from(const WindowConfig& config);

}  // namespace wrenholm
