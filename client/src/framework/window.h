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
    bool focus = true;
    bool devtools = false;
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

// A native window with its web view. Operations fail with the platform's error text.
class Window {
public:
    virtual ~Window() = default;

    [[nodiscard]] virtual const std::string& label() const = 0;
    [[nodiscard]] virtual WebView& webview() = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<bool> is_minimized() const = 0;
    virtual Result<bool> is_visible() const = 0;
    // Asks the window to close as its close button does: the event handler sees CloseRequested and
    // may keep it open; otherwise the window and its web view are destroyed.
    virtual Result<void> close() = 0;

    virtual Result<PhysicalPosition> outer_position() const = 0;
    virtual Result<PhysicalSize> outer_size() const = 0;
    virtual Result<PhysicalSize> inner_size() const = 0;
    virtual Result<void> set_position(PhysicalPosition position) = 0;
    // Sets the client area's size, without the frame.
    virtual Result<void> set_size(PhysicalSize size) = 0;
    // Centres the window on the work area of its monitor (the primary one when it is on none). A window
    // larger than the area keeps its top-left corner in it. Fails when the desktop has no monitor.
    Result<void> center();
    virtual Result<double> scale_factor() const = 0;
    virtual Result<std::optional<Monitor>> current_monitor() const = 0;
    virtual Result<void> set_always_on_top(bool on_top) = 0;
    virtual Result<void> set_title(const std::string& title) = 0;

    // Lets the user move the window with the pointer button that is down now.
    virtual Result<void> start_drag() = 0;
    // Shows a context menu at the pointer; the menu's events reach the application's menu handler.
    // on_closed runs once the menu is gone, whether an item was chosen or not.
    virtual Result<void> popup_menu(Menu& menu, std::function<void()> on_closed) = 0;

    // Replaces the window's event handler (one per window).
    virtual void set_event_handler(WindowEventHandler handler) = 0;

protected:
    // The monitor to centre on: the one the window is on, else the primary one; none on a desktop
    // without monitors.
    virtual Result<std::optional<Monitor>> centring_monitor_impl() const = 0;
    // Moves the window so that its outer top-left corner is at the position.
    virtual Result<void> move_centred_impl(PhysicalPosition position) = 0;
};

}  // namespace wrenholm
