#pragma once

// The companions' shared states, registered by the setup step before the main window exists:
// `ToolsState`, `SpeechState` and `Downloads`.

#include "framework/app.h"

namespace wrenholm {

void register_companion_states(App& app);

}  // namespace wrenholm
