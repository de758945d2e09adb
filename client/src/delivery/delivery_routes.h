#pragma once

// The page commands of front-end delivery.

#include <span>

#include "framework/command_routes.h"

namespace wrenholm {

[[nodiscard]] std::span<const CommandRoute> delivery_command_routes();

}  // namespace wrenholm
