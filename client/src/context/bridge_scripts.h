#pragma once

// The page bridge scripts that the framework runs at the start of every page, in this order: the
// core bridge (window.__WRENHOLM__ with core.invoke), the process bridge and the updater bridge.
// Their sources are client/src/context/bridge/*.js, embedded at build time.

#include <array>
#include <string_view>

namespace wrenholm {

[[nodiscard]] std::array<std::string_view, 3> bridge_scripts();

}  // namespace wrenholm
