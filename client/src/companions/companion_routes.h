#pragma once

// The page commands of the desktop companions.

#include <span>

#include "framework/command_routes.h"

namespace wrenholm {

[[nodiscard]] std::span<const CommandRoute> companion_command_routes();

}  // namespace wrenholm
