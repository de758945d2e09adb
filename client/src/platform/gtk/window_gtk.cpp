#include "platform/gtk/window_gtk.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include "framework/window_placement.h"
#include "platform/gtk/load_report.h"
#include "platform/gtk/menu_gtk.h"
#include "platform/gtk/monitors_gtk.h"
#include "platform/gtk/window_geometry.h"

namespace wrenholm {
namespace {

int logical_length(double value) { return std::max(1, static_cast<int>(std::lround(value))); }

// An X server timestamp for "now": window managers with focus-stealing prevention ignore activation
// requests that carry none, and a request that comes from a page message has no event time of its own.
guint32 activation_time(GtkWidget* window) {
    if (const guint32 event_time = gtk_get_current_event_time(); event_time != GDK_CURRENT_TIME) return event_time;
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
    return GDK_CURRENT_TIME;
}

// How far the window manager's frame reaches beyond the window on each side (physical pixels).
FrameExtents window_frame_extents(GdkWindow* gdk_window, double factor) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    const int left = std::max(0, x - frame.x);
    const int top = std::max(0, y - frame.y);
    const int right = std::max(0, frame.width - gdk_window_get_width(gdk_window) - left);
    const int bottom = std::max(0, frame.height - gdk_window_get_height(gdk_window) - top);
    return FrameExtents{physical_from_logical(left, factor), physical_from_logical(top, factor),
                        physical_from_logical(right, factor), physical_from_logical(bottom, factor)};
}

}  // namespace

std::shared_ptr<WindowGtk> WindowGtk::create(const WindowSpec& spec, Parts parts) {
    std::shared_ptr<WindowGtk> window(new WindowGtk(spec, parts));
    // Before the first navigation, so that the trace holds the first page too.
    if (parts.load_report_origin) {
        report_loads(window->webview_->native(), *parts.load_report_origin, window->webview_->log_sink());
    }
    window->build(spec);
    return window;
}

WindowGtk::WindowGtk(const WindowSpec& spec, Parts& parts)
    : label_(spec.label),
      window_(GObjectRef<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      webview_(std::make_unique<WebViewGtk>(spec.label, parts.context, std::move(parts.hooks), spec,
                                            parts.related_view, parts.mock_capture_devices)),
      release_after_move_(webview_->widget()) {}

void WindowGtk::build(const WindowSpec& spec) {
    GtkWindow* window = GTK_WINDOW(window_.get());
    if (spec.title) gtk_window_set_title(window, spec.title->c_str());
    // The label as the window role (WM_WINDOW_ROLE): window managers, session managers and tools tell the
    // windows of one program apart by it, as the title of an untitled window says nothing.
    gtk_window_set_role(window, spec.label.c_str());
    gtk_window_set_decorated(window, spec.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(window, spec.always_on_top ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_focus_on_map(window, spec.focus ? TRUE : FALSE);
    if (spec.transparent) {
        // An RGBA visual lets a compositor blend the window; without one the clear parts show black.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_.get()))) {
            gtk_widget_set_visual(window_.get(), visual);
        }
        gtk_widget_set_app_paintable(window_.get(), TRUE);
    }
    resizable_ = spec.resizable;
    placed_ = spec.position.has_value();
    min_size_ = spec.min_size;
    max_size_ = spec.max_size;
    const int width = logical_length(spec.size.width);
    const int height = logical_length(spec.size.height);
    apply_size_hints(width, height);
    gtk_window_set_default_size(window, width, height);
    gtk_window_resize(window, width, height);

    minimizable_ = spec.minimizable;
    if (spec.position) {
        gtk_window_move(window, static_cast<int>(std::lround(spec.position->x)),
                        static_cast<int>(std::lround(spec.position->y)));
    }

    gtk_container_add(GTK_CONTAINER(window), webview_->widget());
    gtk_widget_show(webview_->widget());

    connections_.push_back(connect_signal(window, "delete-event", on_delete, this));
    connections_.push_back(connect_signal(window, "destroy", on_destroy, this));
    connections_.push_back(connect_signal(window, "focus-in-event", on_focus_in, this));
    connections_.push_back(connect_signal(window, "focus-out-event", on_focus_out, this));
    connections_.push_back(connect_signal(window, "configure-event", on_configure, this));
    connections_.push_back(connect_signal(window, "map-event", on_map, this));
    connections_.push_back(connect_signal(window, "window-state-event", on_window_state, this));
    connections_.push_back(connect_signal(window, "property-notify-event", on_property, this));
    gtk_widget_add_events(window_.get(), GDK_PROPERTY_CHANGE_MASK);
    connections_.push_back(connect_signal(window, "notify::scale-factor", on_scale_changed, this));
    connections_.push_back(connect_signal(window, "realize", on_realize, this));
    connections_.push_back(connect_signal(webview_->widget(), "button-press-event", on_button_press, this));

    if (spec.visible) {
        if (spec.focus) {
            gtk_window_present(window);
        } else {
            gtk_widget_show(window_.get());
        }
    }
}

WindowGtk::~WindowGtk() {
    connections_.clear();
    webview_->detach();
    if (!closed_) {
        closed_ = true;
        gtk_widget_destroy(window_.get());
    }
}

void WindowGtk::apply_size_hints(int width, int height) {
    hinted_size_ = std::pair{width, height};
    GdkGeometry hints{};
    // GTK marks only the first map's position as the program's; a window manager that does not see the
    // mark places a window that maps again as it likes (openbox: in the middle of the screen).
    int mask = placed_ ? GDK_HINT_USER_POS : 0;
    if (!resizable_) {
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else {
        if (min_size_) {
            hints.min_width = logical_length(min_size_->width);
            hints.min_height = logical_length(min_size_->height);
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (max_size_) {
            hints.max_width = logical_length(max_size_->width);
            hints.max_height = logical_length(max_size_->height);
            mask |= GDK_HINT_MAX_SIZE;
        }
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window_.get()), nullptr, mask != 0 ? &hints : nullptr,
                                  static_cast<GdkWindowHints>(mask));
}

void WindowGtk::destroy_now() {
    if (!closed_) gtk_widget_destroy(window_.get());
}

Result<void> WindowGtk::check_open() const {
    if (closed_) return fail("the window has been closed");
    return {};
}

double WindowGtk::scale() const { return window_ ? gtk_widget_get_scale_factor(window_.get()) : 1.0; }

int WindowGtk::on_delete(GtkWidget*, GdkEvent*, void* data) {
    auto* self = static_cast<WindowGtk*>(data);
    auto keep_alive = self->shared_from_this();
    // FALSE lets GTK destroy the window.
    return self->report_close_request() ? FALSE : TRUE;
}

void WindowGtk::on_destroy(GtkWidget*, void* data) {
    auto* self = static_cast<WindowGtk*>(data);
    auto keep_alive = self->shared_from_this();
    self->closed_ = true;
    self->webview_->detach();
    self->connections_.clear();
    self->report_destroyed();
}

int WindowGtk::on_focus_in(GtkWidget*, GdkEventFocus*, void* data) {
    auto keep_alive = static_cast<WindowGtk*>(data)->shared_from_this();
    keep_alive->report_event(WindowEvent{WindowEventKind::Focused, {}, {}, 1.0});
    return FALSE;
}

int WindowGtk::on_focus_out(GtkWidget*, GdkEventFocus*, void* data) {
    auto keep_alive = static_cast<WindowGtk*>(data)->shared_from_this();
    keep_alive->report_event(WindowEvent{WindowEventKind::Unfocused, {}, {}, 1.0});
    return FALSE;
}

int WindowGtk::on_configure(GtkWidget*, GdkEventConfigure* event, void* data) {
    auto* self = static_cast<WindowGtk*>(data);
    auto keep_alive = self->shared_from_this();
    if (self->pending_size_ == std::pair{event->width, event->height}) self->pending_size_.reset();
    self->report_geometry(event->width, event->height);
    return FALSE;
}

int WindowGtk::on_map(GtkWidget*, GdkEventAny* event, void* data) {
    auto* self = static_cast<WindowGtk*>(data);
    auto keep_alive = self->shared_from_this();
    // The configures that came before the map were not reported: this is where the window came out.
    self->report_geometry(gdk_window_get_width(event->window), gdk_window_get_height(event->window));
    return FALSE;
}

int WindowGtk::on_window_state(GtkWidget* widget, GdkEventWindowState* event, void* data) {
    // Window managers that do not read the Motif functions (openbox among them) still minimise on a
    // user's request; a window with no taskbar button could then not be brought back, so it comes back
    // at once.
    const bool iconified = (event->changed_mask & event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (iconified && !static_cast<WindowGtk*>(data)->minimizable_) gtk_window_deiconify(GTK_WINDOW(widget));
    return FALSE;
}

std::pair<int, int> WindowGtk::frame_borders(GdkWindow* gdk_window) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    return {std::max(0, frame.width - gdk_window_get_width(gdk_window)),
            std::max(0, frame.height - gdk_window_get_height(gdk_window))};
}

bool WindowGtk::on_screen() const {
    // Asked of the X server, not of the events GTK has handled so far: a busy loop handles the map of a
    // window after it has been hidden again.
    if (!gtk_widget_get_visible(window_.get())) return false;
    GdkWindow* gdk_window = gtk_widget_get_window(window_.get());
    if (gdk_window == nullptr) return false;
    if (!GDK_IS_X11_WINDOW(gdk_window)) return gdk_window_is_viewable(gdk_window) != FALSE;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

void WindowGtk::report_geometry(int inner_width, int inner_height) {
    const double factor = scale();
    const PhysicalSize size{physical_length_from_logical(inner_width, factor),
                            physical_length_from_logical(inner_height, factor)};
    if (!on_screen()) return;
    GdkWindow* gdk_window = gtk_widget_get_window(window_.get());
    frame_borders_ = frame_borders(gdk_window);
    const PhysicalPosition position = frame_position();
    if (arriving_ && position != *arriving_ && arrival_moves_left_ > 0) {
        // The window manager put the window that maps elsewhere for now, or for good (a move made while
        // a window is withdrawn can reach the window manager after its own placement). Asked again once
        // it is on screen, it moves the window as it moves any mapped one; GTK, whose own request may
        // not have changed, would send nothing, so the native window is moved too. A few times at most,
        // for a window manager that keeps the window where it is.
        --arrival_moves_left_;
        const int x = logical_from_physical(arriving_->x, factor);
        const int y = logical_from_physical(arriving_->y, factor);
        gtk_window_move(GTK_WINDOW(window_.get()), x, y);
        gdk_window_move(gtk_widget_get_window(window_.get()), x, y);
        return;
    }
    arriving_.reset();
    // A window centred before the window manager framed it moves to be centred by its frame: where it
    // is now is a passing place.
    if (report_frame_extents(window_frame_extents(gdk_window, factor))) return;
    report_configure(position, size, factor);
}

void WindowGtk::on_realize(GtkWidget* widget, void* data) {
    // Window managers read the allowed functions when the window maps. They are listed one by one:
    // openbox ignores the form "all but these".
    if (!static_cast<WindowGtk*>(data)->minimizable_) {
        gdk_window_set_functions(gtk_widget_get_window(widget),
                                 static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE | GDK_FUNC_MAXIMIZE |
                                                            GDK_FUNC_CLOSE));
    }
}

void WindowGtk::on_scale_changed(GtkWidget*, GParamSpec*, void* data) {
    auto keep_alive = static_cast<WindowGtk*>(data)->shared_from_this();
    keep_alive->report_event(WindowEvent{WindowEventKind::ScaleFactorChanged, {}, {}, keep_alive->scale()});
}

int WindowGtk::on_button_press(GtkWidget*, GdkEventButton* event, void* data) {
    auto* self = static_cast<WindowGtk*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
        self->last_press_button_ = event->button;
        self->last_press_time_ = event->time;
    }
    return FALSE;  // the page gets the press as usual
}

void WindowGtk::place_before_map(const std::optional<PhysicalPosition>& place) {
    // GTK forgets a window's position when it unmaps, and a window manager places a window that maps
    // without a position of the program's own wherever it likes. A move while unmapped maps the window
    // with that position as the user's (USPosition), which window managers keep.
    if (place && !gtk_widget_get_visible(window_.get()) && move_to(*place)) {
        arriving_ = *place;
        arrival_moves_left_ = 4;
    }
}

void WindowGtk::map_now(const PendingShow& show) {
    place_before_map(show.place);
    if (show.focus) {
        gtk_window_present_with_time(GTK_WINDOW(window_.get()), activation_time(window_.get()));
    } else {
        gtk_widget_show(window_.get());
    }
}

void WindowGtk::show_now_or_later(const PendingShow& show) {
    // A window mapped again before the window manager has let it go is taken as still its own; openbox
    // then finishes letting it go and leaves it unmapped. Such a window maps once the window manager
    // says it has withdrawn it. One it never took (hidden before the window manager came to it) has
    // nothing to wait for.
    if (withdrawing_ && !gtk_widget_get_visible(window_.get())) {
        if (managed_by_window_manager()) {
            pending_show_ = show;
            if (show.place) arriving_ = *show.place;
            return;
        }
        withdrawing_ = false;
    }
    map_now(show);
}

bool WindowGtk::window_manager_runs() const {
    GdkScreen* screen = gtk_widget_get_screen(window_.get());
    return GDK_IS_X11_SCREEN(screen) && std::string_view(gdk_x11_screen_get_window_manager_name(screen)) != "unknown";
}

bool WindowGtk::managed_by_window_manager() const {
    GdkWindow* gdk_window = gtk_widget_get_window(window_.get());
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return false;
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    const Atom wm_state = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdk_window), "WM_STATE");
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display, GDK_WINDOW_XID(gdk_window), wm_state, 0, 1, False, wm_state, &type,
                                          &format, &count, &after, &raw);
    const std::unique_ptr<unsigned char, FreeWith<XFree>> data(raw);
    // The first field is the state; 0 is WithdrawnState.
    return status == Success && data && format == 32 && count >= 1 && reinterpret_cast<const long*>(data.get())[0] != 0;
}

int WindowGtk::on_property(GtkWidget*, GdkEventProperty* event, void* data) {
    auto* self = static_cast<WindowGtk*>(data);
    if (!self->withdrawing_ || event->atom != gdk_atom_intern_static_string("WM_STATE") ||
        self->managed_by_window_manager()) {
        return FALSE;
    }
    auto keep_alive = self->shared_from_this();
    self->withdrawing_ = false;
    if (auto show = std::exchange(self->pending_show_, std::nullopt)) {
        self->arriving_.reset();
        self->map_now(*show);
    }
    return FALSE;
}

Result<void> WindowGtk::show_impl(const std::optional<PhysicalPosition>& place) {
    WRENHOLM_TRY(check_open());
    show_now_or_later(PendingShow{false, place});
    return {};
}

Result<void> WindowGtk::hide_impl() {
    WRENHOLM_TRY(check_open());
    arriving_.reset();
    pending_show_.reset();
    // Shown, the window is the window manager's or about to be (its map may still be on the way to it).
    if (gtk_widget_get_visible(window_.get()) && window_manager_runs()) withdrawing_ = true;
    gtk_widget_hide(window_.get());
    return {};
}

Result<void> WindowGtk::set_focus_impl(const std::optional<PhysicalPosition>& place) {
    WRENHOLM_TRY(check_open());
    show_now_or_later(PendingShow{true, place});
    return {};
}

Result<void> WindowGtk::unminimize_impl() {
    WRENHOLM_TRY(check_open());
    gtk_window_deiconify(GTK_WINDOW(window_.get()));
    return {};
}

Result<bool> WindowGtk::is_minimized_impl() const {
    WRENHOLM_TRY(check_open());
    GdkWindow* gdk_window = gtk_widget_get_window(window_.get());
    return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> WindowGtk::is_visible_impl() const {
    WRENHOLM_TRY(check_open());
    return gtk_widget_get_visible(window_.get()) != FALSE || pending_show_.has_value();
}

Result<void> WindowGtk::destroy_impl() {
    WRENHOLM_TRY(check_open());
    auto keep_alive = shared_from_this();
    gtk_widget_destroy(window_.get());
    return {};
}

Result<PhysicalPosition> WindowGtk::outer_position_impl() const {
    WRENHOLM_TRY(check_open());
    // On its way to the place it was shown at, a window is where it is going: hidden meanwhile, it is to
    // come back there, not where the window manager had it for a moment.
    if (arriving_) return *arriving_;
    return frame_position();
}

PhysicalPosition WindowGtk::frame_position() const {
    const double factor = scale();
    GdkWindow* gdk_window = gtk_widget_get_window(window_.get());
    if (gdk_window != nullptr && gtk_widget_get_realized(window_.get())) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk_window, &frame);
        return PhysicalPosition{physical_from_logical(frame.x, factor), physical_from_logical(frame.y, factor)};
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window_.get()), &x, &y);
    return PhysicalPosition{physical_from_logical(x, factor), physical_from_logical(y, factor)};
}

Result<PhysicalSize> WindowGtk::outer_size_impl() const {
    WRENHOLM_TRY(check_open());
    const double factor = scale();
    GdkWindow* gdk_window = gtk_widget_get_window(window_.get());
    std::pair<int, int> borders = frame_borders_;
    if (gdk_window != nullptr && on_screen()) borders = frame_borders(gdk_window);
    // The frame keeps its borders; only the client area inside it is about to change.
    std::pair<int, int> client{0, 0};
    if (pending_size_) {
        client = *pending_size_;
    } else if (gdk_window != nullptr && gtk_widget_get_realized(window_.get())) {
        client = {gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window)};
    } else {
        gtk_window_get_size(GTK_WINDOW(window_.get()), &client.first, &client.second);
    }
    return PhysicalSize{physical_length_from_logical(client.first + borders.first, factor),
                        physical_length_from_logical(client.second + borders.second, factor)};
}

Result<PhysicalSize> WindowGtk::inner_size_impl() const {
    WRENHOLM_TRY(check_open());
    const double factor = scale();
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_.get()), &width, &height);
    return PhysicalSize{physical_length_from_logical(width, factor), physical_length_from_logical(height, factor)};
}

Result<void> WindowGtk::set_position_impl(PhysicalPosition position) { return move_to(position); }

Result<void> WindowGtk::move_to(PhysicalPosition position) {
    WRENHOLM_TRY(check_open());
    const double factor = scale();
    const int x = logical_from_physical(position.x, factor);
    const int y = logical_from_physical(position.y, factor);
    arriving_.reset();
    if (pending_show_) pending_show_->place = position;
    if (!placed_) {
        placed_ = true;
        apply_size_hints(hinted_size_.first, hinted_size_.second);
    }
    gtk_window_move(GTK_WINDOW(window_.get()), x, y);
    // GTK keeps the move of a hidden window for its map only before the first one: a window that has
    // been shown once and hidden came back where GTK first placed it (the main window of an autostart,
    // sized and centred while hidden). Moving the native window itself now puts it where it is mapped
    // next, and GTK, whose own request has not changed, leaves it there.
    if (gtk_widget_get_realized(window_.get()) && !gtk_widget_get_mapped(window_.get())) {
        gdk_window_move(gtk_widget_get_window(window_.get()), x, y);
    }
    return {};
}

Result<void> WindowGtk::set_size_impl(PhysicalSize size) {
    WRENHOLM_TRY(check_open());
    const double factor = scale();
    const int width = std::max(1, logical_from_physical(size.width, factor));
    const int height = std::max(1, logical_from_physical(size.height, factor));
    if (!resizable_) apply_size_hints(width, height);
    gtk_window_resize(GTK_WINDOW(window_.get()), width, height);
    pending_size_ = std::pair{width, height};
    return {};
}

Result<double> WindowGtk::scale_factor_impl() const {
    WRENHOLM_TRY(check_open());
    return scale();
}

Result<std::optional<Monitor>> WindowGtk::current_monitor_impl() const {
    WRENHOLM_TRY(check_open());
    GdkDisplay* display = gtk_widget_get_display(window_.get());
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gdk_window = gtk_widget_get_window(window_.get()); gdk_window != nullptr) {
        monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    } else {
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(window_.get()), &x, &y);
        monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
    if (monitor == nullptr) return std::optional<Monitor>{};
    return std::optional<Monitor>{describe_monitor(monitor)};
}

Result<void> WindowGtk::set_always_on_top_impl(bool on_top) {
    WRENHOLM_TRY(check_open());
    gtk_window_set_keep_above(GTK_WINDOW(window_.get()), on_top ? TRUE : FALSE);
    return {};
}

Result<void> WindowGtk::set_title_impl(const std::string& title) {
    WRENHOLM_TRY(check_open());
    gtk_window_set_title(GTK_WINDOW(window_.get()), title.c_str());
    return {};
}

Result<void> WindowGtk::start_drag_impl() {
    WRENHOLM_TRY(check_open());
    GdkWindow* gdk_window = gtk_widget_get_window(window_.get());
    if (gdk_window == nullptr || !gtk_widget_get_visible(window_.get())) return fail("the window is not shown");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return fail("no pointer device");
    GdkModifierType state{};
    gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &state);
    // The drag follows the button that is down now; the page's press tells which one and when.
    unsigned button = 0;
    const unsigned masks[] = {GDK_BUTTON1_MASK, GDK_BUTTON2_MASK, GDK_BUTTON3_MASK};
    if (last_press_button_ >= 1 && last_press_button_ <= 3 && (state & masks[last_press_button_ - 1]) != 0) {
        button = last_press_button_;
    } else {
        for (unsigned b = 1; b <= 3 && button == 0; ++b) {
            if ((state & masks[b - 1]) != 0) button = b;
        }
    }
    if (button == 0) return fail("no pointer button is held down");
    int root_x = 0;
    int root_y = 0;
    gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
    const guint32 time = last_press_time_ != 0 ? last_press_time_ : activation_time(window_.get());
    // The user takes the window elsewhere.
    arriving_.reset();
    gtk_window_begin_move_drag(GTK_WINDOW(window_.get()), static_cast<int>(button), root_x, root_y, time);
    release_after_move_.move_started(button);
    return {};
}

Result<void> WindowGtk::popup_menu_impl(Menu& menu, std::function<void()> on_closed) {
    WRENHOLM_TRY(check_open());
    // The façade hands over only menus of this desktop.
    return static_cast<MenuGtk&>(menu).popup_at_pointer(window_.get(), activation_time(window_.get()), std::move(on_closed));
}


}  // namespace wrenholm
