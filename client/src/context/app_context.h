#pragma once

// The application context: the constant data the framework builds the application from. Made
// once at start-up on the context thread, moved into the framework, read-only afterwards.

#include <array>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "context/app_config.h"
#include "context/builtin_assets.h"
#include "context/default_window_icon.h"
#include "context/package_info.h"
#include "context/runtime_authority.h"

namespace wrenholm {

struct AppContext {
    AppConfig config;
    PackageInfo package_info;
    // The 32 x 32 program icon; the framework's default window icon and the tray icon.
    std::optional<WindowIcon> default_window_icon;
    // Built from the permission manifests and the resolved access table; consulted before every
    // page command.
    RuntimeAuthority runtime_authority;
    // The embedded front end, behind the framework's asset interface.
    BuiltinAssetProvider assets;
    // Run in every page, in this order: core bridge, process bridge, updater bridge.
    std::array<std::string_view, 3> bridge_scripts;
};

// Fills `slot` with the context around the embedded front-end table. It reads nothing from outside
// the program, so two runs of one build always grant the same access and no setting on the machine
// can widen it. It fails only on a broken invariant (the version text is no semantic version, or a
// pattern of the access table does not compile): a fault of the build, so start-up ends with 101.
[[nodiscard]] Result<void> build_app_context(std::optional<AppContext>& slot, BuiltinAssets assets);

// The entry start-up calls on the context thread; the builder's result is its result.
[[nodiscard]] inline Result<void> app_context(std::optional<AppContext>& slot, BuiltinAssets assets) {
    return build_app_context(slot, assets);
}

}  // namespace wrenholm
