/*
 * Places the "mini" widget window and remembers where it stands. Move events go to
 * `PositionDebouncer`, which re-arms a loop timer until the moves have paused for
 * `kWidgetQuietTime`. `persist_widget_position` then fits the sidebar column, brings the window
 * onto the monitor it overlaps most and writes "mini_pos.json". At start,
 * `restore_widget_position` uses the saved or default place, and the same on-screen check follows.
 * The pure helpers widen to 64 bits before they add, and narrow by clamping or by taking the low
 * 32 bits.
 */
#include "shell/widget_position.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/json.h"
#include "base/rounding.h"
#include "base/utf8.h"
#include "shell/widget_state.h"
#include "shell/settings_file.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

// Two's-complement narrowing: the low 32 bits.
std::int32_t low_32_bits(std::int64_t value) {
    // Examples: 4294967301 gives 5, and 2147483648 gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// A double truncated toward zero into the signed 32-bit range, saturating; NaN gives 0.
std::int32_t saturating_i32(double value) {
    // The range checks come before the cast, because converting an out-of-range double to an
    // integer is undefined. For example, 3e9 gives the largest `int32`.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// A double rounded half away from zero into the unsigned 32-bit range; NaN gives 0.
std::uint32_t rounded_u32(double value) {
    if (std::isnan(value)) return 0;
    // Negative values give 0; for example, 279.5 rounds to 280.
    return static_cast<std::uint32_t>(std::clamp(round_half_away_from_zero(value), 0.0, 4294967295.0));
}

// 64-bit, so a position plus a size past 2^31 cannot overflow.
std::int64_t right_of(const PhysicalRect& r) { return std::int64_t{r.position.x} + r.size.width; }
std::int64_t bottom_of(const PhysicalRect& r) { return std::int64_t{r.position.y} + r.size.height; }

std::uint64_t overlap_area(const PhysicalRect& a, const PhysicalRect& b) {
    // The span shared by the two rectangles: a at x 0 width 100 and b at x 50 width 100 share
    // min(100,150) - max(0,50) = 50.
    const std::int64_t width = std::min(right_of(a), right_of(b)) - std::max<std::int64_t>(a.position.x, b.position.x);
    const std::int64_t height = std::min(bottom_of(a), bottom_of(b)) - std::max<std::int64_t>(a.position.y, b.position.y);
    // Rectangles that only touch, or lie apart, give 0.
    if (width <= 0 || height <= 0) return 0;
    // Each side is at most 2^32 - 1, so the product fits 64 unsigned bits.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// `value` clamped into [start, start + (extent - size)], the subtraction stopping at 0, so that a
// window larger than the area lands on the area's start. The result always fits 32 bits: it is
// either `value` or lies between `start` and `value`.
std::int32_t clamp_into(std::int32_t value, std::int32_t start, std::uint32_t extent, std::uint32_t size) {
    // Example: extent 1920, size 300 and start 0 give room 1620, so 1800 clamps to 1620; a size of
    // 2000 gives room 0 and the result is the start.
    const std::uint32_t room = extent > size ? extent - size : 0;
    const std::int64_t upper = std::int64_t{start} + room;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, start, upper));
}

}  // namespace

// Debouncer.

std::shared_ptr<PositionDebouncer> start_position_debouncer(App& app) {
    return std::make_shared<PositionDebouncer>(app);
}

void PositionDebouncer::send(PhysicalPosition position) {
    // Off the loop thread the call is reposted to the loop. The weak pointer lets a debouncer that
    // has already been destroyed ignore it.
    if (!app_.loop().is_loop_thread()) {
        app_.post([weak = weak_from_this(), position] {
            if (const auto self = weak.lock()) self->send(position);
        });
        return;
    }
    const std::lock_guard lock(mutex_);
    // Each move pushes the deadline back; only the first move of a burst arms a timer.
    deadline_ = app_.loop().now() + kWidgetQuietTime;
    if (timer_pending_) return;
    timer_pending_ = true;
    app_.post_after(kWidgetQuietTime, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->on_timer();
    });
}

void PositionDebouncer::on_timer() {
    {
        const std::lock_guard lock(mutex_);
        const auto now = app_.loop().now();
        // Example: a move at 0 ms arms the timer for 150 ms, and a move at 100 ms sets the
        // deadline to 250 ms. The timer then finds 100 ms left and re-arms.
        if (now < deadline_) {
            // A move came while the timer ran: wait out the rest of its quiet time.
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
            app_.post_after(rest, [weak = weak_from_this()] {
                if (const auto self = weak.lock()) self->on_timer();
            });
            return;
        }
        // Cleared before persisting, so a move made during the save arms a fresh timer.
        timer_pending_ = false;
    }
    // Runs outside the lock.
    persist_widget_position(app_);
}

void persist_widget_position(App& app) {
    const std::shared_ptr<Window> mini = app.window(std::string(kWidgetWindowLabel));
    if (!mini) return;
    (void)fit_expanded_widget(app, *mini);
    keep_window_on_screen(app, *mini);
    // `keep_window_on_screen` may already have saved this place; the settings file replaces a
    // write of the same file that has not started yet.
    if (const auto position = mini->outer_position()) save_widget_position(app, *position);
}

void on_widget_window_event(App& app, Window& mini, const WindowEvent& event) {
    switch (event.kind) {
        case WindowEventKind::Resized:
        case WindowEventKind::ScaleFactorChanged:
            (void)fit_expanded_widget(app, mini);
            return;
        case WindowEventKind::Moved:
            // Without a registered debouncer, moves are not saved.
            if (const auto debouncer = app.state<PositionDebouncer>()) debouncer->send(event.position);
            return;
        default:
            return;
    }
}

// Position memory.

Result<std::filesystem::path> mini_position_path(App& app) {
    auto folder = WRENHOLM_TRY_TAKE(app.app_data_dir());
    return folder / kWidgetPositionFile;
}

std::string widget_position_json(PhysicalPosition position) {
    // Plain decimal integers, the form `parse_widget_position` reads back.
    return "{\"x\":" + std::to_string(position.x) + ",\"y\":" + std::to_string(position.y) + "}";
}

std::optional<PhysicalPosition> parse_widget_position(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    const auto document = parse_json_strict(text);
    if (!document || !document->is_object()) return std::nullopt;
    const auto x = json_i64_field(*document, "x");
    const auto y = json_i64_field(*document, "y");
    if (!x || !y) return std::nullopt;
    // Out-of-range values wrap rather than being rejected: x 4294967396 gives 100.
    return PhysicalPosition{low_32_bits(*x), low_32_bits(*y)};
}

void save_widget_position(App& app, PhysicalPosition position) {
    // Without a data folder there is nowhere to remember the place; the widget still stands there.
    const auto path = mini_position_path(app);
    if (!path) return;
    write_settings_file(app, *path, widget_position_json(position));
}

void restore_widget_position(App& app, Window& mini) {
    std::optional<PhysicalPosition> saved;
    if (const auto path = mini_position_path(app)) {
        // A missing, unreadable or unparsable file falls through to the default place.
        if (const auto content = read_settings_file(app, *path)) saved = parse_widget_position(*content);
    }
    if (!saved) saved = default_widget_position(app, mini);
    // A failed move is ignored, and the on-screen check still runs.
    if (saved) (void)mini.set_position(*saved);
    keep_window_on_screen(app, mini);
}

// Placement.

PhysicalPosition default_position_in(PhysicalRect work_area, double scale_factor) {
    // The arithmetic is that of signed 32-bit integers that wrap.
    const std::int32_t margin = saturating_i32(scale_factor * kWidgetMarginLogical);
    // A size above 2^31 - 1 wraps to a negative value here.
    const auto width = static_cast<std::int32_t>(work_area.size.width);
    const auto height = static_cast<std::int32_t>(work_area.size.height);
    // Example: work area x 0, width 1920 and margin 100 give x = 1820.
    const std::int32_t x = low_32_bits(std::int64_t{work_area.position.x} + width - margin);
    const std::int32_t free_height = low_32_bits(std::int64_t{height} - margin);
    // Example: top 0, height 1040 and margin 100 give (1040 - 100) / 2 = 470; the division
    // truncates toward zero.
    const std::int32_t y = low_32_bits(std::int64_t{work_area.position.y} + free_height / 2);
    return {x, y};
}

std::optional<PhysicalPosition> default_widget_position(App& app, Window& /*mini*/) {
    const auto primary = app.desktop().primary_monitor();
    // Either the query failed or there is no primary monitor.
    if (!primary || !*primary) return std::nullopt;
    return default_position_in((*primary)->work_area, (*primary)->scale_factor);
}

PhysicalPosition clamp_to_best_monitor(PhysicalRect window, std::span<const PhysicalRect> areas,
                                       PhysicalRect fallback) {
    const PhysicalRect* best = nullptr;
    std::uint64_t best_area = 0;
    for (const PhysicalRect& area : areas) {
        const std::uint64_t overlap = overlap_area(window, area);
        // ">=": a tie goes to the monitor listed later.
        if (best == nullptr || overlap >= best_area) {
            best = &area;
            best_area = overlap;
        }
    }
    // With no overlap anywhere, the window goes into the fallback area.
    const PhysicalRect& target = (best == nullptr || best_area == 0) ? fallback : *best;
    // Each axis is clamped on its own.
    return {clamp_into(window.position.x, target.position.x, target.size.width, window.size.width),
            clamp_into(window.position.y, target.position.y, target.size.height, window.size.height)};
}

void keep_window_on_screen(App& app, Window& window) {
    const auto position = window.outer_position();
    if (!position) return;
    const auto size = window.outer_size();
    if (!size) return;
    const auto monitors = app.desktop().monitors();
    // Any failed query leaves the window where it is.
    if (!monitors) return;

    std::vector<PhysicalRect> areas;
    areas.reserve(monitors->size());
    for (const Monitor& monitor : *monitors) areas.push_back(monitor.work_area);

    PhysicalRect fallback;
    // The fallback is the primary monitor, else the first listed monitor; with no monitors at all,
    // nothing changes.
    if (const auto primary = app.desktop().primary_monitor(); primary && *primary) {
        fallback = (*primary)->work_area;
    } else if (!areas.empty()) {
        fallback = areas.front();
    } else {
        return;
    }

    const PhysicalPosition target = clamp_to_best_monitor({*position, *size}, areas, fallback);
    // An unchanged place writes nothing.
    if (target == *position) return;
    (void)window.set_position(target);
    save_widget_position(app, target);
}

Result<void> fit_expanded_widget(App& app, Window& mini) {
    const auto widget = app.state<WidgetState>();
    // Outside sidebar mode, or when no widget state is registered, the window keeps its size.
    if (!widget || widget->mode.load() != kWidgetModeSidebar) return {};

    auto current = WRENHOLM_TRY_TAKE(mini.current_monitor());
    auto primary = WRENHOLM_TRY_TAKE(app.desktop().primary_monitor());
    // The window's current monitor is preferred, then the primary one.
    const std::optional<Monitor>& monitor = current ? current : primary;
    if (!monitor) return {};
    const PhysicalRect& area = monitor->work_area;

    auto position = WRENHOLM_TRY_TAKE(mini.outer_position());
    // Example: 280 at scale 1.25 gives 350, capped at the work area's width.
    const std::uint32_t width = std::min(rounded_u32(kSidebarWidthLogical * monitor->scale_factor), area.size.width);
    // x is clamped so the column stays inside the area; the column starts at the area's top and
    // spans its full height.
    const PhysicalPosition target_position{clamp_into(position.x, area.position.x, area.size.width, width),
                                           area.position.y};
    const PhysicalSize target_size{width, area.size.height};

    auto size = WRENHOLM_TRY_TAKE(mini.outer_size());
    // Only a differing size is set, so a refit caused by the resulting `Resized` event finds
    // nothing left to change.
    if (size != target_size) {
        WRENHOLM_TRY(mini.set_size(target_size));
    }
    // The position is read again after the resize, so the comparison uses where the window stands
    // now.
    auto resized_position = WRENHOLM_TRY_TAKE(mini.outer_position());
    if (resized_position != target_position) {
        WRENHOLM_TRY(mini.set_position(target_position));
    }
    return {};
}

}  // namespace wrenholm
