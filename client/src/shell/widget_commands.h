#pragma once

// The native side of the pet widget's and the picker's interactions: moving the calling window,
// storing and loading the widget picture ("widget_image.txt"), the widget's context menu, and
// closing the picker. Loop thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {

inline constexpr std::string_view kWidgetImagePrefix = "data:image/webp;base64,";
inline constexpr std::size_t kWidgetImageLimit = 4'194'304;
inline constexpr std::string_view kWidgetImageRefused = "裁剪图片格式无效或文件过大";

// A delta in logical pixels times the scale factor, rounded half away from zero and clamped to
// the signed 32-bit range before it is converted; a product that is not a number counts as 0.
[[nodiscard]] std::int32_t scaled_delta(double delta, double scale_factor);
// position + delta without overflow: the sum saturates at the ends of the signed 32-bit range.
[[nodiscard]] std::int32_t saturating_add(std::int32_t position, std::int32_t delta);

// Lets the window system move the window with the mouse; answers at once.
Result<void> start_drag(Window& window);
// Moves the window by logical deltas (from touch or pen drags); nothing keeps it on a monitor here.
Result<void> move_widget_by(Window& window, double delta_x, double delta_y);

// Stores a WebP data URL of at most 4,194,304 bytes as the widget picture; once it is stored, hands it
// to the widget page, hides the picker and reports success. Anything else is refused with
// kWidgetImageRefused; a failed write reports the file system's error text. `done` runs exactly once,
// on the loop thread (at once for a refusal).
void save_widget_image(App& app, std::string image_data, std::function<void(Result<void>)> done);
// The stored picture, or nothing when there is none, it cannot be read, it is not UTF-8, it is
// empty or larger than the limit.
[[nodiscard]] std::optional<std::string> load_widget_image(App& app);

// Pops a fresh application menu up over the window at the pointer and answers null once it has
// closed, or the error of building or showing it.
void show_context_menu(Window& window, App& app, const Reply& reply);

// The picker's window events: a close request keeps the window and hides it (true).
bool on_picker_window_event(Window& picker, const WindowEvent& event);

}  // namespace wrenholm
