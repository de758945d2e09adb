#pragma once

// The pet widget's modes: the page command that switches the widget "mini" between its compact
// picture, the side bar and the confirmation panel (or hides it), with the sizes each mode asks for.

#include <string_view>

#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {

inline constexpr std::string_view kWidgetCallerRefused = "浮窗调用来源无效";
inline constexpr std::string_view kWidgetWindowGone = "浮窗已关闭";
inline constexpr std::string_view kWidgetModeRefused = "浮窗模式无效";
inline constexpr std::string_view kWidgetExpandScript = "window.__petWidgetExpand?.()";

// The widget asks for any mode; the main window only for "sidebar". The stored mode changes before
// the window is sized, and stays when a later window operation fails. Loop.
Result<void> pet_widget_window(App& app, std::string_view caller_label, std::string_view mode);

// A logical size limited, per axis, to the monitor's work area in logical pixels. A limit that is
// not a finite number (a zero scale factor) leaves the request.
[[nodiscard]] LogicalSize clamp_size_to_monitor(LogicalSize requested, const Monitor& monitor);

// A logical size in physical pixels at a scale factor, each side rounded half away from zero into
// the unsigned 32-bit range.
[[nodiscard]] PhysicalSize logical_to_physical(LogicalSize size, double scale_factor);

}  // namespace wrenholm
