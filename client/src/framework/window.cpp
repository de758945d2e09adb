#include "framework/window.h"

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
    return {};
}

Result<void> Window::set_size(PhysicalSize size) {
    if (size.width == 0 || size.height == 0) return fail("a window size must not be zero");
    return set_size_impl(size);
}

Result<void> Window::center() {
    auto monitor = WRENHOLM_TRY_TAKE(centring_monitor_impl());
    if (!monitor) return fail("the window is on no monitor");
    auto size = WRENHOLM_TRY_TAKE(outer_size_impl());
    const PhysicalPosition position = centred_position(monitor->work_area, size);
    WRENHOLM_TRY(move_centred_impl(position));
    if (place_) place_ = position;
    return {};
}

bool Window::report_event(const WindowEvent& event) {
    if (event.kind == WindowEventKind::Focused) {
        if (!is_visible_impl().value_or(false)) return false;
        webview().take_keyboard();
    }
    if (!handler_) return false;
    // A copy: the handler may replace itself.
    const WindowEventHandler handler = handler_;
    return handler(event);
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
