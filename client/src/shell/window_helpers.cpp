#include "shell/window_helpers.h"

#include <algorithm>
#include <memory>

#include "base/json.h"
#include "shell/settings_file.h"
#include "shell/widget_state.h"

namespace wrenholm {

void show_main_window(App& app) {
    // "main" is handled first, so that it comes forward even when the widget window is missing.
    if (const std::shared_ptr<Window> main = app.window(std::string(kMainWindowLabel))) {
        (void)main->unminimize();
        (void)main->show();
        (void)main->set_focus();
    }
    const std::shared_ptr<Window> mini = app.window(std::string(kWidgetWindowLabel));
    if (!mini) return;
    if (const auto widget = app.state<WidgetState>(); widget && widget->mode.load() != kWidgetModeCompact) return;
    (void)mini->hide();
}

void show_widget(Window& mini) {
    // The page hears first, so that it can lay itself out before the window appears.
    mini.webview().evaluate_script("window.__petWidgetVisible?.()");
    (void)mini.show();
}

std::string widget_image_script(std::string_view value) {
    // The literal escapes U+2028, U+2029 and "<" on top of what JSON needs; the page decodes the
    // same text either way.
    return "window.__setWidgetImage?.(" + json_string_literal(value) + ")";
}

void push_widget_image(App& app, std::string_view value) {
    const std::shared_ptr<Window> mini = app.window(std::string(kWidgetWindowLabel));
    if (!mini) return;
    mini->webview().evaluate_script(widget_image_script(value));
}

Result<std::filesystem::path> widget_image_path(App& app) {
    auto folder = WRENHOLM_TRY_TAKE(app.app_data_dir());
    return folder / kWidgetImageFile;
}

bool started_by_autostart(const std::vector<std::string>& args) {
    // A byte-wise comparison: an argument that is not valid UTF-8 simply never matches.
    return std::ranges::find(args, kAutostartArgument) != args.end();
}

}  // namespace wrenholm
