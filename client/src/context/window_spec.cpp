#include "context/window_spec.h"

#include <limits>

namespace wrenholm {
namespace {

std::optional<LogicalSize> size_limit(const std::optional<double>& width, const std::optional<double>& height,
                                      double unlimited) {
    if (!width && !height) return std::nullopt;
    return LogicalSize{width.value_or(unlimited), height.value_or(unlimited)};
}

}  // namespace

WindowSpec window_spec_from(const WindowConfig& config) {
    WindowSpec spec;
    spec.label = config.label;
    spec.url = config.url.text;
    spec.url_is_external = config.url.kind == WindowPage::Kind::external_url;
    spec.title = config.title;
    if (config.x && config.y) spec.position = LogicalPosition{*config.x, *config.y};
    spec.size = LogicalSize{config.width, config.height};
    spec.min_size = size_limit(config.minWidth, config.minHeight, 0);
    spec.max_size = size_limit(config.maxWidth, config.maxHeight, std::numeric_limits<double>::infinity());
    spec.center = config.center;
    spec.visible = config.visible;
    spec.resizable = config.resizable;
    spec.decorations = config.decorations;
    spec.shadow = config.shadow;
    spec.transparent = config.transparent;
    spec.always_on_top = config.alwaysOnTop;
    spec.skip_taskbar = config.skipTaskbar;
    spec.focus = config.focus;
    spec.devtools = config.devtools.value_or(false);
    spec.zoom_hotkeys = config.zoomHotkeysEnabled;
    return spec;
}

}  // namespace wrenholm
