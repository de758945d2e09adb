#pragma once

// The parts of the application context that the shell and front-end delivery read once the
// application runs: the configured windows, the default window icon and the embedded front end.
// Start-up registers it as shared state before the loop runs; it never changes afterwards.

#include <optional>
#include <vector>

#include "context/builtin_assets.h"
#include "context/default_window_icon.h"
#include "context/window_config.h"

namespace wrenholm {

struct ShellContext {
    std::vector<WindowConfig> windows;
    std::optional<WindowIcon> default_window_icon;
    BuiltinAssets assets;
};

}  // namespace wrenholm
