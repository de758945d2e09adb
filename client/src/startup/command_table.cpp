#include "startup/command_table.h"

#include "companions/companion_routes.h"
#include "delivery/delivery_routes.h"
#include "shell/shell_routes.h"

namespace wrenholm {

std::array<std::span<const CommandRoute>, 3> command_tables() {
    return {shell_command_routes(), delivery_command_routes(), companion_command_routes()};
}

bool dispatch_command(App& app, Invocation& call) {
    for (const auto table : command_tables()) {
        if (dispatch_with(table, app, call)) return true;
    }
    return false;
}

}  // namespace wrenholm
