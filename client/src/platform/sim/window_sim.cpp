/*
 * Simulates a window and its web view over DesktopSim. Each operation goes through the recorder
 * under the window's label, so it is logged (e.g. "main.set_size 800x600") and can be made to
 * fail, and only on success changes the in-memory state. Moves and resizes are not reported at
 * once but posted to the desktop as configure events, and script outcomes are posted to the loop.
 * After destruction, operations log with " [closed]" and fail; queries just fail.
 */
#include "platform/sim/window_sim.h"

#include <algorithm>
#include <utility>

#include "platform/sim/desktop_sim.h"

namespace wrenholm {

// Web view.

WebViewSim::WebViewSim(DesktopSim& desktop, std::string label) : desktop_(desktop), label_(std::move(label)) {}

// Three cases: web view closed, eval failure injected, or script handed over; only the last keeps
// the script and tells the desktop. The first two are wrapped by script_not_handed_error, while an
// injected ".webview.throw" stands for the page throwing after receiving it.
void WebViewSim::evaluate_script_impl(const std::string& script, ScriptCompletion done) {
    Result<void> outcome;
    if (closed_) {
        outcome = fail(script_not_handed_error("the web view of window " + label_ + " is gone"));
    } else if (auto handed = desktop_.recorder().attempt(label_ + ".webview.eval", label_ + ".webview.eval " + script);
               !handed) {
        outcome = fail(script_not_handed_error(handed.error().message));
    } else {
        evaluated_.push_back(script);
        desktop_.script_evaluated(label_, script);
        // The page has the script; what it throws is the page's own.
        outcome = desktop_.recorder().check(label_ + ".webview.throw");
    }
    // As on a real desktop, the outcome arrives later, never inside the call.
    if (done) desktop_.loop().post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
}

Result<void> WebViewSim::navigate_impl(const std::string& url) {
    if (closed_) return fail("the web view of window " + label_ + " is gone");
    if (auto attempted = desktop_.recorder().attempt(label_ + ".webview.navigate", label_ + ".webview.navigate " + url);
        !attempted) {
        return attempted;
    }
    desktop_.post_navigation(label_, url);
    return {};
}

// Unlike navigate, not logged and not refused when closed; only an injected ".webview.first_page"
// failure stops it.
Result<void> WebViewSim::load_first_page_impl(const std::string& url) {
    WRENHOLM_TRY(desktop_.recorder().check(label_ + ".webview.first_page"));
    desktop_.post_navigation(label_, url);
    return {};
}

// Only logged; nothing is kept here.
Result<void> WebViewSim::add_resource_filter_impl(const std::string& uri_pattern) {
    if (closed_) return fail("the web view of window " + label_ + " is gone");
    if (auto attempted = desktop_.recorder().attempt(label_ + ".webview.add_resource_filter",
                                                     label_ + ".webview.add_resource_filter " + uri_pattern);
        !attempted) {
        return attempted;
    }
    return {};
}

Result<void> WebViewSim::set_resource_handler_impl() {
    if (closed_) return fail("the web view of window " + label_ + " is gone");
    if (auto attempted = desktop_.recorder().attempt(label_ + ".webview.set_resource_handler",
                                                     label_ + ".webview.set_resource_handler");
        !attempted) {
        return attempted;
    }
    return {};
}


// Window.

WindowSim::WindowSim(DesktopSim& desktop, WindowSpec spec)
    : desktop_(desktop), spec_(std::move(spec)), webview_(desktop, spec_.label) {
    // New windows open on the primary monitor, or the first one when none is primary.
    const std::optional<Monitor> primary = desktop_.placement_monitor();
    // Logical size becomes physical, rounded to nearest: 400 at scale 1.5 gives 600.5, cast to
    // 600; the clamp keeps the cast inside uint32.
    const double scale = primary ? primary->scale_factor : 1.0;
    const auto physical = [scale](double logical) {
        return static_cast<std::uint32_t>(std::clamp(logical * scale + 0.5, 0.0, 4294967295.0));
    };
    size_ = {physical(spec_.size.width), physical(spec_.size.height)};
    if (spec_.position) {
        // Position is truncated, not rounded, and negative values truncate toward zero.
        position_ = {static_cast<std::int32_t>(spec_.position->x * scale),
                     static_cast<std::int32_t>(spec_.position->y * scale)};
    } else if (primary) {
        // Without a given position the window opens at the work area's origin; with no monitor at
        // all position_ keeps its default.
        position_ = primary->work_area.position;
    }
    visible_ = spec_.visible;
    always_on_top_ = spec_.always_on_top;
    title_ = spec_.title.value_or(std::string());
    // The window system knows where the window is from the start; only later changes reach a handler.
    configure();
}

// A failing scale query, injected or after destruction, falls back to 1.0.
void WindowSim::configure() { report_configure(position_, size_, scale_factor_impl().value_or(1.0)); }

// Operations are named LABEL.op, e.g. "main.hide"; a destroyed window logs " [closed]" and fails
// without consulting the failure table.
Result<void> WindowSim::attempt(const std::string& op, const std::string& args) {
    const std::string name = spec_.label + "." + op;
    if (destroyed_) {
        desktop_.recorder().record(name + (args.empty() ? "" : " " + args) + " [closed]");
        return fail("window " + spec_.label + " is closed");
    }
    return desktop_.recorder().attempt(name, args.empty() ? name : name + " " + args);
}

// Queries are never logged; they fail only when destroyed or when injected.
Result<void> WindowSim::query(const std::string& op) const {
    if (destroyed_) return fail("window " + spec_.label + " is closed");
    return desktop_.recorder().check(spec_.label + "." + op);
}

void WindowSim::map_at(const std::optional<PhysicalPosition>& place) {
    // Moves only when a place is given and differs, so an unchanged show posts no configure event.
    if (!place || *place == position_) return;
    position_ = *place;
    desktop_.post_configure(spec_.label);
}

Result<void> WindowSim::show_impl(const std::optional<PhysicalPosition>& place) {
    WRENHOLM_TRY(attempt("show"));
    map_at(place);
    visible_ = true;
    return {};
}

Result<void> WindowSim::hide_impl() {
    WRENHOLM_TRY(attempt("hide"));
    visible_ = false;
    return {};
}

Result<void> WindowSim::set_focus_impl(const std::optional<PhysicalPosition>& place) {
    WRENHOLM_TRY(attempt("set_focus"));
    // Brought forward, a hidden window shows, as on a real desktop.
    map_at(place);
    visible_ = true;
    desktop_.give_focus(spec_.label);
    return {};
}

Result<void> WindowSim::unminimize_impl() {
    WRENHOLM_TRY(attempt("unminimize"));
    minimized_ = false;
    return {};
}

Result<bool> WindowSim::is_minimized_impl() const {
    WRENHOLM_TRY(query("is_minimized"));
    return minimized_;
}

Result<bool> WindowSim::is_visible_impl() const {
    WRENHOLM_TRY(query("is_visible"));
    return visible_;
}

Result<void> WindowSim::destroy_impl() {
    WRENHOLM_TRY(attempt("close"));
    desktop_.destroy_window(spec_.label);
    return {};
}

Result<PhysicalPosition> WindowSim::outer_position_impl() const {
    WRENHOLM_TRY(query("outer_position"));
    return position_;
}

Result<PhysicalSize> WindowSim::outer_size_impl() const {
    WRENHOLM_TRY(query("outer_size"));
    // Outer size adds the frame: inner 800x600 with 8 on every side gives 816x616.
    return PhysicalSize{size_.width + static_cast<std::uint32_t>(frame_.left + frame_.right),
                        size_.height + static_cast<std::uint32_t>(frame_.top + frame_.bottom)};
}

Result<PhysicalSize> WindowSim::inner_size_impl() const {
    WRENHOLM_TRY(query("inner_size"));
    return size_;
}

Result<void> WindowSim::set_position_impl(PhysicalPosition position) {
    if (auto attempted = attempt("set_position", std::to_string(position.x) + "," + std::to_string(position.y));
        !attempted) {
        return attempted;
    }
    // A set to the current position is still logged but posts no configure event; set_size and
    // move_centred do the same.
    if (position == position_) return {};
    position_ = position;
    desktop_.post_configure(spec_.label);
    return {};
}

Result<void> WindowSim::set_size_impl(PhysicalSize size) {
    if (auto attempted = attempt("set_size", std::to_string(size.width) + "x" + std::to_string(size.height));
        !attempted) {
        return attempted;
    }
    if (size == size_) return {};
    size_ = size;
    desktop_.post_configure(spec_.label);
    return {};
}

Result<void> WindowSim::move_centred_impl(PhysicalPosition position) {
    WRENHOLM_TRY(attempt("center"));
    if (position == position_) return {};
    position_ = position;
    desktop_.post_configure(spec_.label);
    return {};
}

Result<double> WindowSim::scale_factor_impl() const {
    WRENHOLM_TRY(query("scale_factor"));
    // Scale comes from the monitor holding the window, else the primary, else 1.0.
    std::optional<Monitor> monitor = desktop_.monitor_of({position_, size_});
    if (!monitor) monitor = desktop_.primary();
    return monitor ? monitor->scale_factor : 1.0;
}

Result<std::optional<Monitor>> WindowSim::current_monitor_impl() const {
    WRENHOLM_TRY(query("current_monitor"));
    return desktop_.monitor_of({position_, size_});
}

Result<void> WindowSim::set_always_on_top_impl(bool on_top) {
    WRENHOLM_TRY(attempt("set_always_on_top", on_top ? "true" : "false"));
    always_on_top_ = on_top;
    return {};
}

Result<void> WindowSim::set_title_impl(const std::string& title) {
    WRENHOLM_TRY(attempt("set_title", title));
    title_ = title;
    return {};
}

Result<void> WindowSim::start_drag_impl() { return attempt("start_drag"); }

Result<void> WindowSim::popup_menu_impl(Menu& menu, std::function<void()> on_closed) {
    // The menu must be a MenuSim; its name is what the log shows.
    auto& sim_menu = static_cast<MenuSim&>(menu);
    WRENHOLM_TRY(attempt("popup_menu", sim_menu.name()));
    desktop_.open_popup(spec_.label, sim_menu, std::move(on_closed));
    return {};
}


}  // namespace wrenholm
