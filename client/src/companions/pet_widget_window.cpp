/*
 * Switches the widget window "mini" between the modes of one table, then sizes, raises and shows
 * it. A request must pass the caller check and find the window. "hidden" only hides it. Any other
 * mode is looked up and stored in the shared WidgetState. The window is then resized, either to
 * the table's size clamped to its monitor or, for the side bar, fitted to the monitor. Finally it
 * is kept on top, kept on screen and shown.
 */
#include "companions/pet_widget_window.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "base/rounding.h"
#include "shell/widget_state.h"
#include "shell/widget_position.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

struct WidgetModeRow {
    std::string_view name;
    std::uint8_t code;
    std::optional<LogicalSize> size;  // none: the side bar is fitted to its monitor instead
};

constexpr WidgetModeRow kModes[] = {
    {"compact", kWidgetModeCompact, LogicalSize{100, 100}},
    {"sidebar", kWidgetModeSidebar, std::nullopt},
    {"confirmation", kWidgetModeConfirmation, LogicalSize{300, 360}},
};

// The widget window may ask for every mode, "hidden" included; the main window may ask only for
// the side bar.
bool caller_may_ask(std::string_view caller_label, std::string_view mode) {
    if (caller_label == kWidgetWindowLabel) return true;
    return caller_label == kMainWindowLabel && mode == "sidebar";
}

// Clamps in logical pixels. A 1920-pixel work area at scale 1.5 allows 1280, so a request of 300
// stays 300.
double clamp_axis(double requested, std::uint32_t work_area_extent, double scale_factor) {
    const double limit = static_cast<double>(work_area_extent) / scale_factor;
    if (!std::isfinite(limit)) return requested;
    return std::min(requested, limit);
}

// NaN becomes 0, and the rounded value is clamped into the unsigned 32-bit range. So 125.5 gives
// 126, and a negative value gives 0.
std::uint32_t rounded_u32(double value) {
    if (std::isnan(value)) return 0;
    return static_cast<std::uint32_t>(std::clamp(round_half_away_from_zero(value), 0.0, 4294967295.0));
}

Result<void> set_logical_size(Window& window, LogicalSize size) {
    auto scale = WRENHOLM_TRY_TAKE(window.scale_factor());
    return window.set_size(logical_to_physical(size, scale));
}

}  // namespace

LogicalSize clamp_size_to_monitor(LogicalSize requested, const Monitor& monitor) {
    return {clamp_axis(requested.width, monitor.work_area.size.width, monitor.scale_factor),
            clamp_axis(requested.height, monitor.work_area.size.height, monitor.scale_factor)};
}

PhysicalSize logical_to_physical(LogicalSize size, double scale_factor) {
    return {rounded_u32(size.width * scale_factor), rounded_u32(size.height * scale_factor)};
}

Result<void> pet_widget_window(App& app, std::string_view caller_label, std::string_view mode) {
    if (!caller_may_ask(caller_label, mode)) return fail(std::string(kWidgetCallerRefused));
    const std::shared_ptr<Window> mini = app.window(std::string(kWidgetWindowLabel));
    if (!mini) return fail(std::string(kWidgetWindowGone));
    // Hiding leaves the stored mode untouched.
    if (mode == "hidden") return mini->hide();

    const auto row = std::ranges::find(kModes, mode, &WidgetModeRow::name);
    if (row == std::end(kModes)) return fail(std::string(kWidgetModeRefused));
    const auto widget = app.state<WidgetState>();
    if (!widget) return fail("WidgetState is not registered");
    widget->mode.exchange(row->code);

    // When no monitor is known, the table's size is used unclamped.
    auto monitor = WRENHOLM_TRY_TAKE(mini->current_monitor());
    if (row->size) {
        const LogicalSize size = monitor ? clamp_size_to_monitor(*row->size, *monitor) : *row->size;
        if (auto resized = set_logical_size(*mini, size); !resized) return resized;
    } else if (auto fitted = fit_expanded_widget(app, *mini); !fitted) {
        return fitted;
    }
    if (auto on_top = mini->set_always_on_top(true); !on_top) return on_top;
    keep_window_on_screen(app, *mini);
    if (auto shown = mini->show(); !shown) return shown;
    // Only a call from the main window runs the expand script in the widget's page.
    if (caller_label == kMainWindowLabel) mini->webview().evaluate_script(std::string(kWidgetExpandScript));
    return {};
}

}  // namespace wrenholm
