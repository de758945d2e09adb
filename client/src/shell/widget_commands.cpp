/*
 * The native side of the widget's commands. A window is moved by converting logical deltas to
 * physical pixels with rounding and saturating 32-bit arithmetic. The picture is stored and loaded
 * through the settings-file helpers, and a successful store is chained to pushing the picture to
 * the widget and hiding the picker. The context menu is kept alive for as long as its pop-up is
 * open.
 */
#include "shell/widget_commands.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "base/rounding.h"
#include "base/utf8.h"
#include "shell/app_menu.h"
#include "shell/settings_file.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

// The 32-bit bounds as doubles, so the rounded product can be clamped before the cast; both bounds
// are exact in a double.
constexpr double kInt32Min = static_cast<double>(std::numeric_limits<std::int32_t>::min());
constexpr double kInt32Max = static_cast<double>(std::numeric_limits<std::int32_t>::max());

}  // namespace

std::int32_t scaled_delta(double delta, double scale_factor) {
    const double product = delta * scale_factor;
    // A NaN product (for example 0 times infinity) moves nothing, while an infinite one clamps to
    // a bound. Example: delta 10.5 at scale 1.5 gives 15.75, which rounds to 16.
    if (std::isnan(product)) return 0;
    return static_cast<std::int32_t>(std::clamp(round_half_away_from_zero(product), kInt32Min, kInt32Max));
}

std::int32_t saturating_add(std::int32_t position, std::int32_t delta) {
    // The sum is taken in 64 bits, so 2147483600 + 100 clamps to 2147483647 instead of wrapping.
    const std::int64_t sum = std::int64_t{position} + std::int64_t{delta};
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

Result<void> start_drag(Window& window) { return window.start_drag(); }

Result<void> move_widget_by(Window& window, double delta_x, double delta_y) {
    auto position = WRENHOLM_TRY_TAKE(window.outer_position());
    auto scale = WRENHOLM_TRY_TAKE(window.scale_factor());
    const PhysicalPosition target{saturating_add(position.x, scaled_delta(delta_x, scale)),
                                  saturating_add(position.y, scaled_delta(delta_y, scale))};
    return window.set_position(target);
}

void save_widget_image(App& app, std::string image_data, std::function<void(Result<void>)> done) {
    // The 4,194,304-byte limit equals `kSettingsFileLimit`, so a picture that passes here can also
    // be read back.
    if (!image_data.starts_with(kWidgetImagePrefix) || image_data.size() > kWidgetImageLimit) {
        return done(fail(std::string(kWidgetImageRefused)));
    }
    auto path = widget_image_path(app);
    if (!path) return done(fail(path.error()));
    // The widget gets the picture only once it is stored, and the page hears of it only then.
    auto image = std::make_shared<const std::string>(std::move(image_data));
    // `app` is captured by reference and must outlive the write.
    write_settings_file(app, *path, *image, [&app, image, done = std::move(done)](Result<void> written) {
        if (!written) return done(std::move(written));
        push_widget_image(app, *image);
        // A failure to hide the picker is ignored, and success is still reported.
        if (auto picker = app.window(std::string(kPickerWindowLabel))) (void)picker->hide();
        done({});
    });
}

std::optional<std::string> load_widget_image(App& app) {
    auto path = widget_image_path(app);
    if (!path) return std::nullopt;
    auto content = read_settings_file(app, *path, kWidgetImageLimit);
    if (!content) return std::nullopt;
    std::string& text = *content;
    // An empty file or one that is not valid UTF-8 counts as no picture.
    if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
    return std::move(text);
}

void show_context_menu(Window& window, App& app, const Reply& reply) {
    auto menu = build_app_menu(app);
    if (!menu) return reply.reject(menu.error().message);
    std::shared_ptr<Menu> shown = menu->menu;
    // The menu stays alive until the pop-up is gone; only then is the page answered.
    auto popped = window.popup_menu(*shown, [shown, reply] { reply.resolve(nullptr); });
    // A failed pop-up is answered here with its error.
    if (!popped) reply.reject(popped.error().message);
}

// Every event other than a close request returns false.
bool on_picker_window_event(Window& picker, const WindowEvent& event) {
    if (event.kind != WindowEventKind::CloseRequested) return false;
    (void)picker.hide();
    return true;
}

}  // namespace wrenholm
