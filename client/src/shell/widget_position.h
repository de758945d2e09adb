#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {

// Placing the widget window "mini" and remembering where it stands, in physical pixels. Everything
// here runs on the loop thread, except PositionDebouncer::send, which may be called from anywhere.

// How long the widget must rest after a move before its place is fitted, clamped and saved.
inline constexpr std::chrono::milliseconds kWidgetQuietTime{150};
inline constexpr double kWidgetMarginLogical = 100.0;
inline constexpr double kSidebarWidthLogical = 280.0;

// Collects the widget's move events and, once they have paused for kWidgetQuietTime, has the loop
// fit, clamp and save the widget where it stands then. Each move restarts the quiet time. Runs on
// loop timers; registered as a managed state by the setup step.
class PositionDebouncer : public std::enable_shared_from_this<PositionDebouncer> {
public:
    explicit PositionDebouncer(App& app) : app_(app) {}

    // A move of the widget. The position itself is not kept: what is saved is where the widget stands
    // when the quiet time ends. May be called from any thread.
    void send(PhysicalPosition position);

private:
    void on_timer();

    App& app_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point deadline_{};
    bool timer_pending_ = false;
};

// Makes the debouncer; the caller registers it (app.manage).
std::shared_ptr<PositionDebouncer> start_position_debouncer(App& app);

// What the debouncer runs once the moves have paused: fit the sidebar column, keep "mini" on screen
// and save its position.
void persist_widget_position(App& app);

// The start-up placement: the saved position from "mini_pos.json", else the default position, then
// kept on screen.
void restore_widget_position(App& app, Window& mini);

// Brings a window that a monitor change or an old saved place left off screen back onto the monitor
// that shows most of it (ties to the later monitor; with no overlap at all, the primary monitor, else
// the first). A move is saved, so that the next start does not have to correct it again.
void keep_window_on_screen(App& app, Window& window);

// The widget's default place: flush right on the primary monitor's work area, centred vertically;
// nothing when there is no primary monitor.
std::optional<PhysicalPosition> default_widget_position(App& app, Window& mini);

// Writes "mini_pos.json"; every failure is ignored.
void save_widget_position(App& app, PhysicalPosition position);

// The side bar hugs its monitor from top to bottom beside the work area's edge, 280 logical pixels
// wide unless the work area is narrower; in other modes the widget keeps its size. The first window
// operation that fails gives the error.
Result<void> fit_expanded_widget(App& app, Window& mini);

// The window-event handler of "mini": resizes and scale changes refit the sidebar, moves go to the
// debouncer.
void on_widget_window_event(App& app, Window& mini, const WindowEvent& event);

// Pure parts, exposed for their tables of cases.

// "mini_pos.json" in the application data folder.
Result<std::filesystem::path> mini_position_path(App& app);

// The position of `window` moved into the rectangle it overlaps most, or into `fallback` when it
// overlaps none (or there is none).
[[nodiscard]] PhysicalPosition clamp_to_best_monitor(PhysicalRect window, std::span<const PhysicalRect> areas,
                                                     PhysicalRect fallback);

// The default position within a work area at a scale factor.
[[nodiscard]] PhysicalPosition default_position_in(PhysicalRect work_area, double scale_factor);

// The file's written form: {"x":X,"y":Y}.
[[nodiscard]] std::string widget_position_json(PhysicalPosition position);

// The saved position as the file holds it, or nothing when it is not a JSON object with integer
// members "x" and "y" within the signed 64-bit range. Each is narrowed to its low 32 bits.
[[nodiscard]] std::optional<PhysicalPosition> parse_widget_position(std::string_view text);

}  // namespace wrenholm
