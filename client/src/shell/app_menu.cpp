/*
 * Builds the application menu of eight items and the tray settings, and carries out a click by its
 * item id. Each helper looks its window up by label at the time of the click and does nothing when
 * that window is absent. Results of the window calls are mostly discarded, so a failed show or
 * focus is silent.
 */
#include "shell/app_menu.h"

#include <utility>

#include "shell/access_lines.h"
#include "shell/autostart.h"
#include "shell/settings_file.h"
#include "shell/widget_position.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

MenuItemSpec item(std::string id, std::string text) {
    // In the last field the autostart item passes its check state; plain items pass false.
    return MenuItemSpec{MenuItemKind::Normal, std::move(id), std::move(text), true, false};
}

void expand_sidebar(App& app) {
    const std::shared_ptr<Window> mini = app.window(std::string(kWidgetWindowLabel));
    if (!mini) return;
    show_widget(*mini);
    // The optional call does nothing when the widget page has not defined the expand function.
    mini->webview().evaluate_script("window.__petWidgetExpand?.()");
    (void)mini->set_focus();
}

void reset_widget_position(App& app) {
    const std::shared_ptr<Window> mini = app.window(std::string(kWidgetWindowLabel));
    if (!mini) return;
    // Without a default position the widget stays where it is and nothing is saved.
    const auto position = default_widget_position(app, *mini);
    if (!position) return;
    (void)mini->set_position(*position);
    save_widget_position(app, *position);
}

void show_picker(App& app) {
    const std::shared_ptr<Window> picker = app.window(std::string(kPickerWindowLabel));
    if (!picker) return;
    (void)picker->center();
    (void)picker->show();
    (void)picker->set_focus();
}

void reset_widget_image(App& app) {
    // The widget shows the default image even when it cannot be remembered.
    if (const auto path = widget_image_path(app)) write_settings_file(app, *path, std::string(kDefaultWidgetImage));
    push_widget_image(app, kDefaultWidgetImage);
}

}  // namespace

std::vector<MenuItemSpec> app_menu_items(bool autostart_on) {
    return {
        item("open", "打开鹪林小苑"),
        item("classroom_sidebar", "课堂侧栏"),
        item("switch_line", "切换访问线路"),
        MenuItemSpec{MenuItemKind::Check, std::string(kAutostartItemId), "开机自启动", true, autostart_on},
        item("reset_position", "恢复默认位置"),
        item("change_image", "更换悬浮窗图片"),
        item("reset_image", "恢复默认图片"),
        item("quit", "退出应用"),
    };
}

Result<AppMenu> build_app_menu(App& app) {
    // If the state cannot be read, the item starts unchecked.
    const bool autostart_on = read_autostart_state(app).value_or(false);
    auto menu = WRENHOLM_TRY_TAKE(app.desktop().create_menu(app_menu_items(autostart_on)));
    return AppMenu{std::move(menu)};
}

TraySpec app_tray_spec(std::optional<IconImage> icon) {
    TraySpec spec;
    spec.id = std::string(kTrayId);
    spec.tooltip = std::string(kTrayTooltip);
    spec.icon = icon;
    spec.menu_on_left_click = false;
    return spec;
}

void on_menu_event(App& app, const std::string& item_id) {
    if (item_id == "open") {
        show_main_window(app);
    } else if (item_id == "classroom_sidebar") {
        expand_sidebar(app);
    } else if (item_id == "switch_line") {
        // A failure to open the selector is only logged; the menu click itself has no outcome to
        // report.
        if (auto opened = open_line_selector(app); !opened) app.log("无法打开线路选择：" + opened.error().message);
    } else if (item_id == kAutostartItemId) {
        toggle_autostart(app);
    } else if (item_id == "reset_position") {
        reset_widget_position(app);
    } else if (item_id == "change_image") {
        show_picker(app);
    } else if (item_id == "reset_image") {
        reset_widget_image(app);
    } else if (item_id == "quit") {
        app.exit(0);
    }
}

}  // namespace wrenholm
