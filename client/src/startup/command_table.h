#pragma once

// The application's command handler: the route tables of the shell, front-end delivery and the
// companions, walked in that order. Command names are unique across the tables.

#include <array>
#include <span>

#include "framework/command_routes.h"

namespace wrenholm {

// The tables in the order they are walked.
[[nodiscard]] std::array<std::span<const CommandRoute>, 3> command_tables();

// Handles every admitted page call whose name a table has (true); otherwise leaves it to the
// router, which answers "Command NAME not found" (false).
bool dispatch_command(App& app, Invocation& call);

}  // namespace wrenholm
