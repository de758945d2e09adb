#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/geometry.h"
#include "framework/webview.h"

namespace wrenholm {

class Menu;
struct DesktopLink;

// What a window and its web view are built from. The first page is either a path of the local app
// origin (served from the embedded front end) or an external URL.
struct WindowSpec {
    std::string label;
    std::string url = "index.html";
    bool url_is_external = false;
    std::optional<std::string> title;  // absent: the framework's default title
    std::optional<LogicalPosition> position;
    LogicalSize size{800, 600};
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    bool center = false;
    bool visible = true;
    bool resizable = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    // False: the user cannot minimise the window (a window without a taskbar button could not be
    // brought back).
    bool minimizable = true;
    bool focus = true;
    bool devtools = false;
    // Ctrl with the wheel, plus or minus zooms the page.
    bool zoom_hotkeys = false;
    // Scripts the web view runs at the start of every top-level document, before the page's own.
    std::vector<std::string> init_scripts;
    // Handlers that must be in place before the first page loads.
    PageLoadHandler on_page_load;
    NavigationHandler on_navigation;
    std::optional<DownloadHandlers> downloads;
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Moved, Resized, ScaleFactorChanged, Destroyed };

struct WindowEvent {
    WindowEventKind kind;
    PhysicalPosition position;  // Moved
    PhysicalSize size;          // Resized
    double scale_factor = 1.0;  // ScaleFactorChanged
};

// A handler returns true from a CloseRequested event to keep the window open.
using WindowEventHandler = std::function<bool(const WindowEvent&)>;

// A native window with its web view. Operations fail with the platform's error text. The public
// operations hold the rules every desktop shares (where a window shows again, which events reach the
// handler, how a close is asked for, where it centres); each adapter supplies the *_impl hooks, which
// only translate, and reports what its window system tells it through the report_* operations. What a
// handler throws stays here: it goes to the desktop's log.
class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual const std::string& label() const = 0;
    [[nodiscard]] virtual WebView& webview() = 0;

    // A window shows again where it was hidden (or where it was moved to while hidden): a window manager
    // would otherwise place it anew. A page held back loads now that the user is about to see it.
    Result<void> show();
    Result<void> hide();
    // Brings the window forward and gives it the keyboard, showing it (in its place) when hidden.
    Result<void> set_focus();
    Result<void> unminimize();
    Result<bool> is_minimized() const { return is_minimized_impl(); }
    Result<bool> is_visible() const { return is_visible_impl(); }
    // Asks the window to close as its close button does: the event handler sees CloseRequested and
    // may keep it open; otherwise the window and its web view are destroyed.
    Result<void> close();

    Result<PhysicalPosition> outer_position() const { return outer_position_impl(); }
    Result<PhysicalSize> outer_size() const { return outer_size_impl(); }
    Result<PhysicalSize> inner_size() const { return inner_size_impl(); }
    Result<void> set_position(PhysicalPosition position);
    // Sets the client area's size, without the frame. A size must not be zero.
    Result<void> set_size(PhysicalSize size);
    // Centres the window on the work area of its monitor (the primary one when it is on none). A window
    // larger than the area keeps its top-left corner in it. Fails when the desktop has no monitor. A
    // window centred before its frame is known is centred again by that frame once the window system
    // reports it (report_frame_extents), unless it has been placed since.
    Result<void> center();
    Result<double> scale_factor() const { return scale_factor_impl(); }
    Result<std::optional<Monitor>> current_monitor() const { return current_monitor_impl(); }
    Result<void> set_always_on_top(bool on_top) { return set_always_on_top_impl(on_top); }
    Result<void> set_title(const std::string& title) { return set_title_impl(title); }

    // Lets the user move the window with the pointer button that is down now.
    Result<void> start_drag();
    // Shows a context menu at the pointer; the menu's events reach the application's menu handler.
    // on_closed runs once the menu is gone, whether an item was chosen or not.
    // The menu must be one its desktop made.
    Result<void> popup_menu(Menu& menu, std::function<void()> on_closed);

    // Replaces the window's event handler (one per window).
    void set_event_handler(WindowEventHandler handler) { handler_ = std::move(handler); }
    [[nodiscard]] bool has_event_handler() const { return static_cast<bool>(handler_); }

    // What the adapter's window system reports, raw. An event goes to the handler, whose answer comes
    // back (true keeps a closing window open). Focus that arrives for a hidden window is dropped: the
    // window system queues it behind whatever hid the window, and it would describe a state now gone.
    // A window that gains the focus (shown, brought forward or clicked) hands the keyboard to its page.
    bool report_event(const WindowEvent& event);
    // The window's outer position and client size as the window system now has them; only changes
    // reach the handler, as Moved and Resized.
    void report_configure(PhysicalPosition outer_position, PhysicalSize inner_size, double scale_factor);
    // The frame around the client area as the window system knows it now (a window manager frames a
    // window once it maps it, and may frame it anew). A window centred by another frame (or by its client
    // area, before any frame was known) and not placed since is centred by this one: true when it moves
    // for that, so that where the adapter sees it now is a passing place.
    [[nodiscard]] bool report_frame_extents(const FrameExtents& extents);
    // The user asked to close the window (its close button, the window manager): true when the adapter
    // must destroy it, false when the handler keeps it open.
    [[nodiscard]] bool report_close_request();
    // The window and its web view are gone: the desktop forgets it, then the handler hears Destroyed.
    // Once only; the adapter keeps the object alive through the call.
    void report_destroyed();

protected:
    Window() = default;

    // Shows the window; with a place, the window maps there (a window manager must not place it anew).
    virtual Result<void> show_impl(const std::optional<PhysicalPosition>& place) = 0;
    virtual Result<void> hide_impl() = 0;
    // Brings the window forward with the keyboard focus, showing it (at the place, if any) when hidden.
    virtual Result<void> set_focus_impl(const std::optional<PhysicalPosition>& place) = 0;
    virtual Result<void> unminimize_impl() = 0;
    virtual Result<bool> is_minimized_impl() const = 0;
    virtual Result<bool> is_visible_impl() const = 0;
    // Destroys the window and its web view without asking the handler; fails when it is gone already.
    virtual Result<void> destroy_impl() = 0;
    virtual Result<PhysicalPosition> outer_position_impl() const = 0;
    virtual Result<PhysicalSize> outer_size_impl() const = 0;
    virtual Result<PhysicalSize> inner_size_impl() const = 0;
    // Moves the window so that its outer top-left corner is at the position, also while it is hidden.
    virtual Result<void> set_position_impl(PhysicalPosition position) = 0;
    virtual Result<void> set_size_impl(PhysicalSize size) = 0;
    virtual Result<double> scale_factor_impl() const = 0;
    virtual Result<std::optional<Monitor>> current_monitor_impl() const = 0;
    virtual Result<void> set_always_on_top_impl(bool on_top) = 0;
    virtual Result<void> set_title_impl(const std::string& title) = 0;
    virtual Result<void> start_drag_impl() = 0;
    // Called with a menu of this window's desktop only.
    virtual Result<void> popup_menu_impl(Menu& menu, std::function<void()> on_closed) = 0;
    // Moves the window so that its outer top-left corner is at the position.
    virtual Result<void> move_centred_impl(PhysicalPosition position) { return set_position_impl(position); }

private:
    friend class Desktop;

    // Where a hidden window maps again; none for a window on screen.
    Result<std::optional<PhysicalPosition>> place_to_show() const;
    // The monitor to centre on: the one the window is on, else the desktop's primary one.
    Result<std::optional<Monitor>> centring_monitor() const;
    // Where the window sits centred with the outer size it has now.
    Result<PhysicalPosition> centred_place() const;
    Result<void> move_centred(PhysicalPosition position);
    // The desktop opened the window centred by its client area, its frame not known then.
    void opened_centred_by_client_area();
    // Centres the window again where it was centred by another frame than this one; true when it moved.
    bool centre_by_frame(const FrameExtents& extents);

    std::weak_ptr<DesktopLink> desktop_;  // set by the desktop that made it
    bool destroyed_ = false;
    WindowEventHandler handler_;
    // Where the window goes when it is shown again; set while it is hidden.
    std::optional<PhysicalPosition> place_;
    std::optional<PhysicalPosition> last_position_;
    std::optional<PhysicalSize> last_size_;
    std::optional<FrameExtents> frame_;  // as last reported; none before the window system told it
    // The frame the window was last centred by (no extents: its client area); none once placed since.
    std::optional<FrameExtents> centred_by_;
};

}  // namespace wrenholm
