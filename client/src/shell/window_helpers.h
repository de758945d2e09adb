#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {

// Small window helpers shared by the shell and the desktop companions. Loop thread. None reports
// an error: window operations and page scripts that fail are ignored.

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kWidgetWindowLabel = "mini";
inline constexpr std::string_view kPickerWindowLabel = "picker";
inline constexpr std::string_view kAutostartArgument = "--autostart";

// Brings "main" forward (unminimise, show, focus), then hides "mini" unless the widget is in
// sidebar or confirmation mode, where it keeps its place beside the main window.
void show_main_window(App& app);

// Tells the widget page that it is about to be seen, then shows its window.
void show_widget(Window& mini);

// Hands the widget page a new image setting (a data URL or the default image's name).
void push_widget_image(App& app, std::string_view value);

// The script that push_widget_image evaluates in the widget page.
[[nodiscard]] std::string widget_image_script(std::string_view value);

// "widget_image.txt" in the application data folder; neither is created here.
Result<std::filesystem::path> widget_image_path(App& app);

// True when one of the process arguments (program path first) is exactly "--autostart".
[[nodiscard]] bool started_by_autostart(const std::vector<std::string>& args);

}  // namespace wrenholm
