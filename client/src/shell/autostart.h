#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {

// Starting the client at sign-in: the desktop's autostart entry of the application identifier,
// which runs the program with "--autostart". The client keeps no state of its own; every read asks
// the entry anew.

inline constexpr std::string_view kAutostartErrorTitle = "开机自启动设置失败";

// On when the entry exists and the user has not disabled it elsewhere; an error when the entry
// cannot be read at all.
Result<bool> read_autostart_state(App& app);

// What the entry starts: the program with "--autostart".
[[nodiscard]] AutostartLaunch autostart_launch(const std::filesystem::path& program);

// Flips the state (writing the entry or removing it, then clearing a "disabled" mark), sets the
// tray menu's check mark to the state read afterwards, and on failure shows a blocking error box.
// Loop thread.
void toggle_autostart(App& app);

}  // namespace wrenholm
