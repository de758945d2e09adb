#pragma once

#include "framework/invocation.h"

namespace wrenholm {

class App;

// The framework's own page commands: the process plugin ("plugin:process|exit" with an optional
// i32 `code`, "plugin:process|restart") and the app module's "plugin:app|name", "|version" and
// "|identifier", and the update checker's commands (framework/updater/updater_commands.h). Answers
// the call and returns true when it is one of them; false otherwise.
// Whether a page may call them at all is the access policy's decision, taken before this.
bool handle_core_command(App& app, Invocation& call);

}  // namespace wrenholm
