#include "context/window_config.h"

namespace wrenholm {

namespace {

WindowPage app_page(std::string path) { return {WindowPage::Kind::app_path, std::move(path)}; }

}  // namespace

std::vector<WindowConfig> configured_windows() {
    std::vector<WindowConfig> windows;
    windows.reserve(3);
    // The pet widget: a small borderless, transparent, always-on-top square with no taskbar button,
    // built hidden; the shell moves, shows and resizes it later.
    windows.push_back(WindowConfig{
        .label = "mini",
        .url = app_page("pet-widget.html"),
        .create = true,
        .width = 100,
        .height = 100,
        .visible = false,
        .resizable = false,
        .decorations = false,
        .shadow = false,
        .transparent = true,
        .alwaysOnTop = true,
        .skipTaskbar = true,
    });
    // The main window: the framework skips it (create is false); the setup step builds it from a
    // copy of this record.
    windows.push_back(WindowConfig{
        .label = "main",
        .url = app_page("desktop-bootstrap.html"),
        .title = "萤石课苑",
        .create = false,
        .width = 1600,
        .height = 900,
        .center = true,
    });
    // The widget-image picker, built hidden and centred, shown when the user changes the picture.
    windows.push_back(WindowConfig{
        .label = "picker",
        .url = app_page("native/picker.html"),
        .title = "选择悬浮窗图片",
        .create = true,
        .width = 520,
        .height = 640,
        .minWidth = 420,
        .minHeight = 480,
        .center = true,
        .visible = false,
    });
    return windows;
}

}  // namespace wrenholm
