/*
 * Registers one new shared ToolsState, SpeechState and Downloads with the app, for later app.state
 * lookups.
 */
#include "companions/companion_states.h"

#include <memory>

#include "companions/downloads.h"
#include "companions/speech_state.h"
#include "companions/tools_state.h"

namespace wrenholm {

void register_companion_states(App& app) {
    app.manage(std::make_shared<ToolsState>());
    app.manage(std::make_shared<SpeechState>());
    app.manage(std::make_shared<Downloads>());
}

}  // namespace wrenholm
