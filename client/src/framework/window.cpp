#include "framework/window.h"

#include <algorithm>

#include "framework/desktop.h"
#include "framework/handler_guard.h"
#include "framework/menu.h"
#include "framework/window_placement.h"

namespace wrenholm {

Result<std::optional<PhysicalPosition>> Window::place_to_show() const {
    if (!place_) return std::optional<PhysicalPosition>{};
    auto visible = WRENHOLM_TRY_TAKE(is_visible_impl());
    return visible ? std::nullopt : place_;
}

Result<void> Window::show() {
    webview().start_held_load();
    auto place = WRENHOLM_TRY_TAKE(place_to_show());
    WRENHOLM_TRY(show_impl(place));
    place_.reset();
    return {};
}

Result<void> Window::hide() {
    auto visible = WRENHOLM_TRY_TAKE(is_visible_impl());
    // The place is read before the window goes: once it is unmapped, its frame is not known any more.
    if (visible) {
        if (auto position = outer_position_impl()) place_ = *position;
    }
    return hide_impl();
}

Result<void> Window::set_focus() {
    webview().start_held_load();
    auto place = WRENHOLM_TRY_TAKE(place_to_show());
    WRENHOLM_TRY(set_focus_impl(place));
    place_.reset();
    return {};
}

Result<void> Window::unminimize() { return unminimize_impl(); }

Result<void> Window::set_position(PhysicalPosition position) {
    WRENHOLM_TRY(set_position_impl(position));
    if (place_) place_ = position;
    centred_by_.reset();
    return {};
}

Result<void> Window::set_size(PhysicalSize size) {
    if (size.width == 0 || size.height == 0) return fail("a window size must not be zero");
    return set_size_impl(size);
}

Result<void> Window::close() {
    // A window already gone answers as the adapter answers for one.
    if (destroyed_) return destroy_impl();
    // The handler may have closed the window itself.
    if (!report_close_request() || destroyed_) return {};
    return destroy_impl();
}

Result<void> Window::popup_menu(Menu& menu, std::function<void()> on_closed) {
    const auto link = desktop_.lock();
    if (!menu.made_by(link)) return fail("the menu is not one of this desktop's");
    if (on_closed) {
        on_closed = [on_closed = std::move(on_closed), log = link->log] {
            guarded(log, "a menu's closing handler", on_closed);
        };
    }
    return popup_menu_impl(menu, std::move(on_closed));
}

Result<std::optional<Monitor>> Window::centring_monitor() const {
    auto monitor = WRENHOLM_TRY_TAKE(current_monitor_impl());
    if (monitor) return monitor;
    const auto link = desktop_.lock();
    if (!link || link->desktop == nullptr) return std::optional<Monitor>{};
    return link->desktop->primary_monitor();
}

Result<PhysicalPosition> Window::centred_place() const {
    auto monitor = WRENHOLM_TRY_TAKE(centring_monitor());
    if (!monitor) return fail("the window is on no monitor");
    auto size = WRENHOLM_TRY_TAKE(outer_size_impl());
    return centred_position(monitor->work_area, size);
}

Result<void> Window::move_centred(PhysicalPosition position) {
    WRENHOLM_TRY(move_centred_impl(position));
    if (place_) place_ = position;
    // The outer size it was centred with holds the frame known now, if any.
    centred_by_ = frame_.value_or(FrameExtents{});
    return {};
}

Result<void> Window::center() {
    const PhysicalPosition position = WRENHOLM_TRY_TAKE(centred_place());
    return move_centred(position);
}

Result<void> Window::start_drag() {
    WRENHOLM_TRY(start_drag_impl());
    // The user takes the window elsewhere.
    centred_by_.reset();
    return {};
}

void Window::opened_centred_by_client_area() {
    centred_by_ = FrameExtents{};
    // A window system that knows the frame as it makes the window has reported it already.
    if (frame_) (void)centre_by_frame(*frame_);
}

bool Window::report_frame_extents(const FrameExtents& extents) {
    frame_ = extents;
    return centre_by_frame(extents);
}

bool Window::centre_by_frame(const FrameExtents& extents) {
    if (!centred_by_ || *centred_by_ == extents) return false;
    auto position = centred_place();
    if (!position) return false;
    // A frame as wide and as tall as the last one leaves the window centred where it is.
    if (const auto now = outer_position_impl(); now && *now == *position) {
        centred_by_ = extents;
        return false;
    }
    return move_centred(*position).has_value();
}

bool Window::report_event(const WindowEvent& event) {
    if (event.kind == WindowEventKind::Focused) {
        if (!is_visible_impl().value_or(false)) return false;
        webview().take_keyboard();
    }
    if (!handler_) return false;
    // A copy: the handler may replace itself.
    const WindowEventHandler handler = handler_;
    bool answer = false;
    const auto link = desktop_.lock();
    guarded(link ? link->log : LogSink{}, "a window event handler", [&] { answer = handler(event); });
    return answer;
}

bool Window::report_close_request() {
    if (destroyed_) return false;
    return !report_event(WindowEvent{WindowEventKind::CloseRequested, {}, {}, scale_factor_impl().value_or(1.0)});
}

void Window::report_destroyed() {
    if (destroyed_) return;
    destroyed_ = true;
    // Held to the end, should the desktop's have been the last reference.
    std::shared_ptr<Window> keep;
    if (const auto link = desktop_.lock()) {
        const auto found = std::ranges::find_if(link->windows, [this](const auto& window) { return window.get() == this; });
        if (found != link->windows.end()) {
            keep = *found;
            link->windows.erase(found);
        }
    }
    report_event(WindowEvent{WindowEventKind::Destroyed, {}, {}, 1.0});
}

void Window::report_configure(PhysicalPosition outer_position, PhysicalSize inner_size, double scale_factor) {
    if (last_position_ != outer_position) {
        last_position_ = outer_position;
        report_event(WindowEvent{WindowEventKind::Moved, outer_position, {}, scale_factor});
    }
    if (last_size_ != inner_size) {
        last_size_ = inner_size;
        report_event(WindowEvent{WindowEventKind::Resized, {}, inner_size, scale_factor});
    }
}

}  // namespace wrenholm
