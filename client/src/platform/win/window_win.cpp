#include "platform/win/window_win.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/win/menu_win.h"
#include "platform/win/monitors_win.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"
#include "platform/win/window_class.h"

namespace wrenholm {
namespace {

constexpr const wchar_t* kWebWindowClass = L"WrenholmWindow";

DWORD style_of(const WindowSpec& spec) {
    // Without a title bar, a resizable window keeps a sizing frame: its client area is all web view,
    // which takes every press inside it, so the edges the user drags lie outside.
    if (!spec.decorations) {
        return WS_POPUP | WS_SYSMENU | (spec.minimizable ? WS_MINIMIZEBOX : 0) | (spec.resizable ? WS_THICKFRAME : 0);
    }
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!spec.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!spec.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    return style;
}

DWORD extended_style_of(const WindowSpec& spec) {
    DWORD style = 0;
    if (spec.always_on_top) style |= WS_EX_TOPMOST;
    // A tool window has no taskbar button.
    if (spec.skip_taskbar) style |= WS_EX_TOOLWINDOW;
    // A see-through window has no surface of its own for the system to fill: the web view, told to draw
    // on nothing, shows what lies behind the window where its page is clear.
    if (spec.transparent) style |= WS_EX_NOREDIRECTIONBITMAP;
    return style;
}

PhysicalRect window_rect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return PhysicalRect{{rect.left, rect.top},
                        {static_cast<std::uint32_t>(std::max<LONG>(rect.right - rect.left, 0)),
                         static_cast<std::uint32_t>(std::max<LONG>(rect.bottom - rect.top, 0))}};
}

}  // namespace

WindowWin::WindowWin(const WindowSpec& spec, std::shared_ptr<const WindowIconWin> icon)
    : label_(spec.label),
      icon_(std::move(icon)),
      minimizable_(spec.minimizable),
      min_size_(spec.min_size),
      max_size_(spec.max_size) {}

Result<std::shared_ptr<WindowWin>> WindowWin::create(const WindowSpec& spec, Parts parts) {
    if (parts.factory == nullptr || !*parts.factory) return fail("no web view factory");
    WRENHOLM_TRY(register_window_class(
        kWebWindowClass, &WindowWin::window_procedure, "the window class",
        {.style = CS_HREDRAW | CS_VREDRAW,
         .cursor = LoadCursorW(nullptr, IDC_ARROW),
         .icon = program_icon(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)),
         .small_icon = program_icon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON))}));
    std::shared_ptr<WindowWin> self(new WindowWin(spec, parts.icon));

    // The logical lengths of the `WindowSpec` take the scale of the monitor the window opens on.
    const POINT anchor = spec.position ? POINT{static_cast<LONG>(std::lround(spec.position->x)),
                                               static_cast<LONG>(std::lround(spec.position->y))}
                                       : POINT{0, 0};
    const UINT dpi = monitor_dpi(MonitorFromPoint(anchor, MONITOR_DEFAULTTOPRIMARY));
    const double factor = scale_for_dpi(dpi);
    const DWORD style = style_of(spec);
    const DWORD extended = extended_style_of(spec);
    RECT frame{0, 0, std::max(1, physical_from_logical_length(spec.size.width, factor)),
               std::max(1, physical_from_logical_length(spec.size.height, factor))};
    AdjustWindowRectExForDpi(&frame, style, FALSE, extended, dpi);
    const int x = spec.position ? physical_from_logical_length(spec.position->x, factor) : CW_USEDEFAULT;
    const int y = spec.position ? physical_from_logical_length(spec.position->y, factor) : CW_USEDEFAULT;

    const std::wstring title = spec.title ? wide_from_utf8(*spec.title) : std::wstring();
    // The window object owns it from here: should its web view not be made, the object and the window go
    // together.
    self->window_.reset(CreateWindowExW(extended, kWebWindowClass, title.c_str(), style, x, y,
                                        frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), nullptr));
    if (!self->window_.get()) return fail(last_win_error("CreateWindowExW").prefixed("a window"));
    const HWND window = self->window_.get();
    // Until here the window's messages went to DefWindowProcW; the geometry is reported below.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
    // Styles that CreateWindowEx adds on its own (a popup gets none, an overlapped window a caption)
    // take effect only after this.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (self->icon_) self->icon_->apply_to(window);

    auto view = (*parts.factory)(HostedWebViewStart{window, spec, parts.start, parts.hooks, parts.local_origin});
    if (!view) return fail(std::move(view.error()));
    self->webview_ = std::move(*view);
    RECT client{};
    GetClientRect(window, &client);
    self->webview_->set_bounds(client);
    self->report_geometry();
    if (spec.visible) ShowWindow(window, spec.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
    return self;
}

WindowWin::~WindowWin() {
    if (window_.get()) {
        // No handler runs for a window whose object is going.
        SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
        if (webview_) webview_->close();
        window_.reset();
    }
}

LRESULT CALLBACK WindowWin::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<WindowWin*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        auto keep_alive = self->shared_from_this();
        LRESULT result = 0;
        if (self->handle(message, wparam, lparam, result)) return result;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void WindowWin::report_geometry() {
    if (!window_.get() || IsIconic(window_.get())) return;  // a minimised window sits far off screen
    RECT client{};
    GetClientRect(window_.get(), &client);
    const PhysicalRect outer = window_rect(window_.get());
    // Windows knows the frame from the window's making on (AdjustWindowRectEx): reported with the first
    // geometry, it centres a window opened centred by its frame at once.
    POINT origin{0, 0};
    ClientToScreen(window_.get(), &origin);
    const FrameExtents frame{
        origin.x - outer.position.x, origin.y - outer.position.y,
        outer.position.x + static_cast<std::int32_t>(outer.size.width) - (origin.x + client.right),
        outer.position.y + static_cast<std::int32_t>(outer.size.height) - (origin.y + client.bottom)};
    if (report_frame_extents(frame)) return;  // on its way to the middle
    report_configure(outer.position,
                     PhysicalSize{static_cast<std::uint32_t>(client.right - client.left),
                                  static_cast<std::uint32_t>(client.bottom - client.top)},
                     scale());
}

bool WindowWin::handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
    switch (message) {
    case WM_CLOSE:
        if (report_close_request()) destroy_window();
        result = 0;
        return true;
    case WM_DESTROY:
        on_destroyed();
        return false;
    case WM_NCDESTROY:
        // The system has destroyed it: nothing is left to give back.
        SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
        (void)window_.release();
        return false;
    case WM_SIZE:
        if (webview_ && wparam != SIZE_MINIMIZED) {
            RECT client{};
            GetClientRect(window_.get(), &client);
            webview_->set_bounds(client);
        }
        report_geometry();
        return false;
    case WM_MOVE:
        if (webview_) webview_->parent_moved();
        report_geometry();
        return false;
    case WM_SHOWWINDOW:
        if (webview_) webview_->set_visible(wparam != FALSE);
        return false;
    case WM_ACTIVATE:
        report_event(WindowEvent{LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::Unfocused : WindowEventKind::Focused,
                                 {}, {}, scale()});
        return false;
    case WM_DPICHANGED: {
        // Windows suggests the rectangle that keeps the window's logical size on the new monitor.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window_.get(), nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        report_event(WindowEvent{WindowEventKind::ScaleFactorChanged, {}, {}, scale_for_dpi(HIWORD(wparam))});
        result = 0;
        return true;
    }
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const double factor = scale();
        if (min_size_) {
            const SIZE outer = outer_for_client(physical_from_logical_length(min_size_->width, factor),
                                                physical_from_logical_length(min_size_->height, factor));
            limits->ptMinTrackSize = POINT{outer.cx, outer.cy};
        }
        if (max_size_) {
            const SIZE outer = outer_for_client(physical_from_logical_length(max_size_->width, factor),
                                                physical_from_logical_length(max_size_->height, factor));
            limits->ptMaxTrackSize = POINT{outer.cx, outer.cy};
        } else if (sizing_to_) {
            // Windows holds a window to the screen's size, but one sized by code may be larger (it is
            // then centred with its corner inside the work area).
            limits->ptMaxTrackSize.x = std::max(limits->ptMaxTrackSize.x, sizing_to_->cx);
            limits->ptMaxTrackSize.y = std::max(limits->ptMaxTrackSize.y, sizing_to_->cy);
        }
        result = 0;
        return true;
    }
    case WM_SYSCOMMAND:
        // The taskbar's menu and Win+Down ask for it although the window has no minimise box.
        if ((wparam & 0xFFF0) == SC_MINIMIZE && !minimizable_) {
            result = 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}

void WindowWin::on_destroyed() {
    if (webview_) webview_->close();
    report_destroyed();
}

void WindowWin::destroy_window() {
    if (!window_.get()) return;
    if (webview_) webview_->close();
    DestroyWindow(window_.get());
}

void WindowWin::destroy_now() { destroy_window(); }

Result<void> WindowWin::check_open() const {
    if (!window_.get()) return fail("the window has been closed");
    return {};
}

double WindowWin::scale() const { return window_ ? scale_for_dpi(GetDpiForWindow(window_.get())) : 1.0; }

SIZE WindowWin::outer_for_client(int width, int height) const {
    RECT frame{0, 0, width, height};
    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window_.get(), GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(window_.get(), GWL_EXSTYLE)), GetDpiForWindow(window_.get()));
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

void WindowWin::place(const std::optional<PhysicalPosition>& place) {
    if (place) SetWindowPos(window_.get(), nullptr, place->x, place->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Result<void> WindowWin::show_impl(const std::optional<PhysicalPosition>& at) {
    WRENHOLM_TRY(check_open());
    place(at);
    ShowWindow(window_.get(), SW_SHOW);
    return {};
}

Result<void> WindowWin::hide_impl() {
    WRENHOLM_TRY(check_open());
    ShowWindow(window_.get(), SW_HIDE);
    return {};
}

Result<void> WindowWin::set_focus_impl(const std::optional<PhysicalPosition>& at) {
    WRENHOLM_TRY(check_open());
    place(at);
    ShowWindow(window_.get(), IsIconic(window_.get()) ? SW_RESTORE : SW_SHOW);
    BringWindowToTop(window_.get());
    SetForegroundWindow(window_.get());
    return {};
}

Result<void> WindowWin::unminimize_impl() {
    WRENHOLM_TRY(check_open());
    if (IsIconic(window_.get())) ShowWindow(window_.get(), SW_RESTORE);
    return {};
}

Result<bool> WindowWin::is_minimized_impl() const {
    WRENHOLM_TRY(check_open());
    return IsIconic(window_.get()) != FALSE;
}

Result<bool> WindowWin::is_visible_impl() const {
    WRENHOLM_TRY(check_open());
    return IsWindowVisible(window_.get()) != FALSE;
}

Result<void> WindowWin::destroy_impl() {
    WRENHOLM_TRY(check_open());
    destroy_window();
    return {};
}

Result<PhysicalPosition> WindowWin::outer_position_impl() const {
    WRENHOLM_TRY(check_open());
    return window_rect(window_.get()).position;
}

Result<PhysicalSize> WindowWin::outer_size_impl() const {
    WRENHOLM_TRY(check_open());
    return window_rect(window_.get()).size;
}

Result<PhysicalSize> WindowWin::inner_size_impl() const {
    WRENHOLM_TRY(check_open());
    RECT client{};
    GetClientRect(window_.get(), &client);
    return PhysicalSize{static_cast<std::uint32_t>(client.right - client.left),
                        static_cast<std::uint32_t>(client.bottom - client.top)};
}

Result<void> WindowWin::set_position_impl(PhysicalPosition position) {
    WRENHOLM_TRY(check_open());
    if (!SetWindowPos(window_.get(), nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        return fail(last_win_error("SetWindowPos").prefixed("moving the window"));
    }
    return {};
}

Result<void> WindowWin::set_size_impl(PhysicalSize size) {
    WRENHOLM_TRY(check_open());
    const SIZE outer = outer_for_client(static_cast<int>(size.width), static_cast<int>(size.height));
    sizing_to_ = outer;
    const BOOL sized = SetWindowPos(window_.get(), nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    sizing_to_.reset();
    if (!sized) return fail(last_win_error("SetWindowPos").prefixed("resizing the window"));
    return {};
}

Result<double> WindowWin::scale_factor_impl() const {
    WRENHOLM_TRY(check_open());
    return scale();
}

Result<std::optional<Monitor>> WindowWin::current_monitor_impl() const {
    WRENHOLM_TRY(check_open());
    return describe_monitor(MonitorFromWindow(window_.get(), MONITOR_DEFAULTTONULL));
}

Result<void> WindowWin::set_always_on_top_impl(bool on_top) {
    WRENHOLM_TRY(check_open());
    if (!SetWindowPos(window_.get(), on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE)) {
        return fail(last_win_error("SetWindowPos").prefixed("keeping the window on top"));
    }
    return {};
}

Result<void> WindowWin::set_title_impl(const std::string& title) {
    WRENHOLM_TRY(check_open());
    if (!SetWindowTextW(window_.get(), wide_from_utf8(title).c_str())) {
        return fail(last_win_error("SetWindowTextW").prefixed("the title"));
    }
    return {};
}

Result<void> WindowWin::start_drag_impl() {
    WRENHOLM_TRY(check_open());
    if (!IsWindowVisible(window_.get())) return fail("the window is not shown");
    POINT cursor{};
    GetCursorPos(&cursor);
    // The press went to the web view; the window takes it over as a press on its caption, which starts
    // the system's move loop. Posted, so that the page's command is answered before that loop runs.
    ReleaseCapture();
    PostMessageW(window_.get(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
    return {};
}

Result<void> WindowWin::popup_menu_impl(Menu& menu, std::function<void()> on_closed) {
    WRENHOLM_TRY(check_open());
    POINT cursor{};
    GetCursorPos(&cursor);
    // The façade hands over only menus of this desktop.
    static_cast<MenuWin&>(menu).track(window_.get(), cursor, on_closed);
    return {};
}

}  // namespace wrenholm
