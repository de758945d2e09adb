#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "framework/desktop.h"
#include "framework/window.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/release_after_move.h"
#include "platform/gtk/webview_gtk.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkWindow GdkWindow;
typedef union _GdkEvent GdkEvent;
typedef struct _GdkEventButton GdkEventButton;
typedef struct _GdkEventConfigure GdkEventConfigure;
typedef struct _GdkEventFocus GdkEventFocus;
typedef struct _GdkEventAny GdkEventAny;
typedef struct _GdkEventWindowState GdkEventWindowState;
typedef struct _GdkEventProperty GdkEventProperty;
typedef struct _GParamSpec GParamSpec;

namespace wrenholm {

// A GTK toplevel with its one web view. Positions and sizes cross the port in physical pixels and GTK
// in logical ones. Operations on a window that has been destroyed fail.
//
// X11 notes: the outer rectangle is the window manager's frame (_NET_FRAME_EXTENTS), the inner one the
// client area. Shadows are the window manager's or the compositor's to draw; a window without
// decorations has none, and `shadow` has nothing to switch on X11.
class WindowGtk final : public Window, public std::enable_shared_from_this<WindowGtk> {
public:
    struct Parts {
        WebKitWebContext* context;
        std::shared_ptr<const DesktopHooks> hooks;
        std::optional<std::chrono::steady_clock::time_point> load_report_origin;  // see DesktopGtkOptions
        // Shares this view's web process (see WebViewGtk).
        WebKitWebView* related_view = nullptr;
        bool mock_capture_devices = false;  // see DesktopGtkOptions
    };
    static std::shared_ptr<WindowGtk> create(const WindowSpec& spec, Parts parts);
    ~WindowGtk() override;
    WindowGtk(const WindowGtk&) = delete;
    WindowGtk& operator=(const WindowGtk&) = delete;

    [[nodiscard]] const std::string& label() const override { return label_; }
    [[nodiscard]] WebView& webview() override { return *webview_; }

    // Destroys the native window without asking the handler (the desktop going away).
    void destroy_now();

    [[nodiscard]] WebViewGtk& webview_gtk() { return *webview_; }
    [[nodiscard]] GtkWidget* native() const { return window_.get(); }
    [[nodiscard]] bool closed() const { return closed_; }

protected:
    Result<void> show_impl(const std::optional<PhysicalPosition>& place) override;
    Result<void> hide_impl() override;
    Result<void> set_focus_impl(const std::optional<PhysicalPosition>& place) override;
    Result<void> unminimize_impl() override;
    Result<bool> is_minimized_impl() const override;
    Result<bool> is_visible_impl() const override;
    Result<void> destroy_impl() override;
    Result<PhysicalPosition> outer_position_impl() const override;
    Result<PhysicalSize> outer_size_impl() const override;
    Result<PhysicalSize> inner_size_impl() const override;
    Result<void> set_position_impl(PhysicalPosition position) override;
    Result<void> set_size_impl(PhysicalSize size) override;
    Result<double> scale_factor_impl() const override;
    Result<std::optional<Monitor>> current_monitor_impl() const override;
    Result<void> set_always_on_top_impl(bool on_top) override;
    Result<void> set_title_impl(const std::string& title) override;
    Result<void> start_drag_impl() override;
    Result<void> popup_menu_impl(Menu& menu, std::function<void()> on_closed) override;

private:
    WindowGtk(const WindowSpec& spec, Parts& parts);
    void build(const WindowSpec& spec);

    // A window the user may not resize is resizable for GTK but held to one size by equal minimum and
    // maximum hints: GTK 3 will not shrink a non-resizable window below 200 x 200, and the widget window
    // must become 100 x 100, then a sidebar, and back.
    void apply_size_hints(int width, int height);
    // Before a hidden window maps: at the place, as a position the window manager keeps.
    void place_before_map(const std::optional<PhysicalPosition>& place);
    // Tells the handler where the window is and how large, from the window system's answer now; while
    // the window is on its way to a place it was shown at, the places it passes are not reported.
    void report_geometry(int inner_width, int inner_height);
    // Whether the window is mapped now. A window manager takes a window that maps into a frame of its
    // own and moves it about meanwhile; what GTK reports before it is one of those passing places.
    [[nodiscard]] bool on_screen() const;
    // The frame's corner as the window system has it now (physical pixels).
    [[nodiscard]] PhysicalPosition frame_position() const;
    // Moves the frame's corner there.
    Result<void> move_to(PhysicalPosition position);
    // How much wider and taller the window manager's frame is than the window in it.
    static std::pair<int, int> frame_borders(GdkWindow* gdk_window);
    struct PendingShow {
        bool focus = false;  // brought forward, not only shown
        std::optional<PhysicalPosition> place;
    };
    void map_now(const PendingShow& show);
    void show_now_or_later(const PendingShow& show);
    // Whether a window manager holds the window now (its WM_STATE is not Withdrawn).
    [[nodiscard]] bool managed_by_window_manager() const;
    [[nodiscard]] bool window_manager_runs() const;
    [[nodiscard]] double scale() const;
    [[nodiscard]] Result<void> check_open() const;

    static int on_delete(GtkWidget* widget, GdkEvent* event, void* self);
    static void on_destroy(GtkWidget* widget, void* self);
    static int on_focus_in(GtkWidget* widget, GdkEventFocus* event, void* self);
    static int on_focus_out(GtkWidget* widget, GdkEventFocus* event, void* self);
    static int on_configure(GtkWidget* widget, GdkEventConfigure* event, void* self);
    static int on_map(GtkWidget* widget, GdkEventAny* event, void* self);
    static int on_window_state(GtkWidget* widget, GdkEventWindowState* event, void* self);
    static int on_property(GtkWidget* widget, GdkEventProperty* event, void* self);
    static void on_scale_changed(GtkWidget* widget, GParamSpec* property, void* self);
    static void on_realize(GtkWidget* widget, void* self);
    static int on_button_press(GtkWidget* widget, GdkEventButton* event, void* self);

    std::string label_;
    GObjectRef<GtkWidget> window_;
    std::unique_ptr<WebViewGtk> webview_;
    ReleaseAfterMove release_after_move_;  // made after the view it watches
    std::vector<SignalConnection> connections_;
    bool closed_ = false;
    bool resizable_ = true;
    bool minimizable_ = true;
    // The program has given the window a place: the window manager is told to keep it whenever the
    // window maps (USPosition), not only the first time.
    bool placed_ = false;
    // Where a window shown again at a place of its own is going, until it gets there.
    std::optional<PhysicalPosition> arriving_;
    // Hidden, and the window manager has not let it go yet; a show asked for meanwhile waits for it.
    bool withdrawing_ = false;
    std::optional<PendingShow> pending_show_;
    int arrival_moves_left_ = 0;  // moves asked again of the window manager before it is believed
    // The client-area size (logical pixels) asked for by set_size until the window system confirms it:
    // GTK resizes asynchronously, and centring right after a resize must use the new size.
    std::optional<std::pair<int, int>> pending_size_;
    // The frame's borders the last time the window was on screen: a hidden window has no frame, yet it
    // is centred as it will show.
    std::pair<int, int> frame_borders_{0, 0};
    std::pair<int, int> hinted_size_{1, 1};  // the size a window the user may not resize is held to
    std::optional<LogicalSize> min_size_;
    std::optional<LogicalSize> max_size_;
    unsigned last_press_button_ = 0;
    std::uint32_t last_press_time_ = 0;
};

}  // namespace wrenholm
