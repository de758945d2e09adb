#pragma once

// The shell's page commands (the widget, the access lines, showing the main window) and the offline
// edition's stubs.

#include <span>
#include <string_view>

#include "framework/command_routes.h"

namespace wrenholm {

inline constexpr std::string_view kOfflineEditionOnly = "此功能仅供离线版使用";

// The shell's own commands and the edition stubs, in the order of the command table.
[[nodiscard]] std::span<const CommandRoute> shell_command_routes();

}  // namespace wrenholm
