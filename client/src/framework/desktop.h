#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/event_loop.h"
#include "framework/geometry.h"
#include "framework/hidden_pages.h"
#include "framework/log_sink.h"
#include "framework/menu.h"
#include "framework/webview.h"
#include "framework/window.h"

namespace wrenholm {

// One page-to-native message, with what the platform itself knows of its sender: the label of the
// window whose web view posted it and the URL of that web view's top-frame document. Messages from
// child frames never arrive.
struct IpcMessage {
    std::string window_label;
    std::string page_url;
    std::string body;
};
using IpcHandler = std::function<void(IpcMessage message)>;

// The answer of the local app origin to one request path.
struct LocalResponse {
    int status = 200;
    std::string mime_type;
    ResponseBody body;
    std::optional<std::string> csp_header;
};
using LocalOriginHandler = std::function<LocalResponse(const std::string& path)>;

// Hooks the framework gives the desktop once, before any window exists.
struct DesktopHooks {
    IpcHandler on_ipc;
    LocalOriginHandler serve_local;
    std::function<void(const std::string& menu_item_id)> on_menu_event;
    // Scripts every web view runs first in each top-level document (the page bridge).
    std::vector<std::string> bridge_scripts;
    // The application's log, for what the desktop notices but cannot return (a missing tray host).
    LogSink log;
    // The application's default window icon, which every window shows where its desktop shows one.
    std::optional<IconImage> window_icon;
};

// How the desktop starts a window's web view, decided by the framework. The desktop itself then sets
// the view's handlers and scripts and starts (or holds back) its first page.
struct WindowStart {
    // A window whose web process the new view may share; an adapter that cannot share ignores it.
    std::shared_ptr<Window> share_process_with;
};

class Desktop;

// What the windows and menus a desktop made know of it: it may go before them.
struct DesktopLink {
    Desktop* desktop = nullptr;                    // null once the desktop is gone
    std::vector<std::shared_ptr<Window>> windows;  // those that exist now, oldest first
    LogSink log;                                   // the application's log; empty: standard error
};

// The desktop: monitors, windows with web views, menus and the tray. Loop thread only. The public
// operations hold the rules every desktop shares (the windows that exist and their labels, menu ids and
// whose menus it shows, how a window's web view starts and where a window opens, which page messages
// reach the application, the start-up order of the hidden pages, where a filtered request goes); each
// adapter supplies the *_impl hooks that reach its platform.
class Desktop {
public:
    virtual ~Desktop();

    void install_hooks(DesktopHooks hooks);

    // The origin of local pages on this desktop, e.g. "wrenholm://localhost" or "http://wrenholm.localhost".
    [[nodiscard]] virtual std::string local_origin() const = 0;

    virtual Result<std::vector<Monitor>> monitors() const = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

    // A window needs a label of its own among the windows that exist now and those being made (an adapter
    // may dispatch the platform's events while it makes one, and a handler may then ask for the same
    // window again). A window whose first page cannot start is made all the same, and the reason goes
    // to the application's log with its label. A centred window opens in the
    // middle of the work area of the primary monitor (else the first one), its client area placed as
    // its frame is not known yet; once it is, the window is centred by it (Window::report_frame_extents).
    // A hidden window on a local page waits with its first page (see
    // HiddenLocalPages).
    Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec);
    // Windows that exist now, by label.
    [[nodiscard]] std::shared_ptr<Window> find_window(const std::string& label) const;
    // The windows that exist now, oldest first: made here, and not yet reported destroyed.
    [[nodiscard]] std::vector<std::shared_ptr<Window>> windows() const { return link_->windows; }
    // The window whose web view answers a request to the URI: the oldest one with a matching filter.
    [[nodiscard]] std::shared_ptr<Window> window_for_resource(const std::string& uri) const;

    Result<std::shared_ptr<Menu>> create_menu(const std::vector<MenuItemSpec>& items);
    // The tray's menu, if any, must be one this desktop made.
    Result<std::shared_ptr<Tray>> create_tray(const TraySpec& spec, std::shared_ptr<Menu> menu);

protected:
    // Without the hold, every window's first page loads at once (a desktop where a web view costs
    // nothing to start, as the simulated one).
    Desktop(EventLoop& loop, bool hold_hidden_pages);
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    virtual void install_hooks_impl(DesktopHooks hooks) = 0;
    // Called with a `WindowSpec` that passed the checks, already placed (a centred one has its
    // position), and where its web process may come from. The adapter makes the window and its web view
    // and shows it as the `WindowSpec` says; it neither loads a page nor sets the view's handlers or
    // scripts. Page messages go to WebView::report_page_message.
    virtual Result<std::shared_ptr<Window>> create_window_impl(const WindowSpec& spec, const WindowStart& start) = 0;
    virtual Result<std::shared_ptr<Menu>> create_menu_impl(const std::vector<MenuItemSpec>& items) = 0;
    // Called with no menu or a menu of this desktop.
    virtual Result<std::shared_ptr<Tray>> create_tray_impl(const TraySpec& spec, std::shared_ptr<Menu> menu) = 0;

    // Where a menu's adapter reports the item the user chose: to the application's menu handler, as long
    // as the desktop lives. Any copy may be kept.
    [[nodiscard]] std::function<void(const std::string& item_id)> menu_choice_sink() const;
    // The application's log, read at each line (what is made before the hooks come logs there too).
    [[nodiscard]] LogSink log_sink() const;

private:
    // Where a centred window opens, by its client area; none for a window not centred, or when there is no
    // monitor to centre on.
    [[nodiscard]] std::optional<LogicalPosition> centred_opening(const WindowSpec& spec) const;

    // Sets up a window the adapter made: registered, its view's handlers and scripts in place, its first
    // page started or held back.
    void adopt(const std::shared_ptr<Window>& window, const WindowSpec& spec, const std::string& first_url,
               bool hold_first_load);

    std::shared_ptr<DesktopLink> link_ = std::make_shared<DesktopLink>();
    std::shared_ptr<IpcHandler> on_ipc_ = std::make_shared<IpcHandler>();
    std::shared_ptr<std::function<void(const std::string&)>> on_menu_event_ =
        std::make_shared<std::function<void(const std::string&)>>();
    std::vector<std::string> bridge_scripts_;
    std::vector<std::string> labels_being_made_;
    std::unique_ptr<HiddenLocalPages> hidden_pages_;  // null: no hold
};

}  // namespace wrenholm
