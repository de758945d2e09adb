#include "companions/tools_state.h"

#include "framework/app.h"

namespace wrenholm {

void reset_tools_state(App& app) {
    if (auto tools = app.state<ToolsState>()) {
        {
            const std::lock_guard lock(tools->stored_mutex);
            tools->stored.reset();
        }
        const std::lock_guard lock(tools->pulse_mutex);
        ++tools->pulse.generation;
        tools->pulse.pending_pulse.reset();
    }
    if (auto window = app.window("classroom-tools")) (void)window->hide();
}

}  // namespace wrenholm
