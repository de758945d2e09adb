#pragma once

#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {


// Prepares what the main web view's resource handler needs (the release set from the embedded
// "release-source.json", the embedded resource manifest, the cache folder and the registered
// Overlay) and runs the main web view's set-up at once. Loop thread, once, from the setup step.
// Fails, in this order, with "asset not found: release-source.json", "JSON error: ..." for an
// invalid release manifest, or the application data folder's error. A missing Overlay is a broken
// invariant and ends the process. Failures inside the web view's set-up are shown by the set-up.
[[nodiscard]] Result<void> start_resource_delivery(App& app, Window& main);

}  // namespace wrenholm
