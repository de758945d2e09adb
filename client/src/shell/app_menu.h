#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {

// The application menu: the tray's menu and, built afresh each time, the widget's context menu.
// Every click on either reaches on_menu_event.

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "鹪林小苑";
inline constexpr std::string_view kAutostartItemId = "autostart";
inline constexpr std::string_view kDefaultWidgetImage = "ragdoll1.webp";

struct AppMenu {
    std::shared_ptr<Menu> menu;  // holds the "autostart" check item
};

// The tray's menu, registered by the setup step, so that the autostart toggle can set the tray's
// check mark whichever menu was clicked.
struct AppMenuState {
    std::shared_ptr<Menu> tray_menu;
};

// The eight items in their order; the autostart item checked as given.
[[nodiscard]] std::vector<MenuItemSpec> app_menu_items(bool autostart_on);

// Builds the menu with the autostart mark read now (unreadable counts as off). Loop thread.
Result<AppMenu> build_app_menu(App& app);

// The tray icon's settings: the menu opens on a right click only.
[[nodiscard]] TraySpec app_tray_spec(std::optional<IconImage> icon);

// Handles a click on an item of any copy of the menu; unknown ids do nothing. Loop thread.
void on_menu_event(App& app, const std::string& item_id);

}  // namespace wrenholm
