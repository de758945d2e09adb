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

// How the desktop starts a window's web view, decided by the framework.
struct WindowStart {
    std::string first_url;         // the first page, resolved against the local origin
    bool hold_first_load = false;  // keep it back (WebView::hold_first_load) rather than load it now
    // A window whose web process the new view may share; an adapter that cannot share ignores it.
    std::shared_ptr<Window> share_process_with;
};

// The desktop: monitors, windows with web views, menus and the tray. Loop thread only. The public
// operations hold the rules every desktop shares (labels, menu ids, the first page and where a window
// opens, which page messages reach the application, the start-up order of the hidden pages, where a
// filtered request goes); each adapter supplies the *_impl hooks that reach its platform.
class Desktop {
public:
    virtual ~Desktop();

    void install_hooks(DesktopHooks hooks);

    // The origin of local pages on this desktop, e.g. "wrenholm://localhost" or "http://wrenholm.localhost".
    [[nodiscard]] virtual std::string local_origin() const = 0;

    virtual Result<std::vector<Monitor>> monitors() const = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

    // A window needs a label of its own among the windows that exist now. A centred window opens in the
    // middle of the work area of the primary monitor (else the first one), its client area placed as
    // its frame is not known yet. A hidden window on a local page waits with its first page (see
    // HiddenLocalPages).
    Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec);
    // Windows that exist now, by label.
    [[nodiscard]] std::shared_ptr<Window> find_window(const std::string& label) const;
    // The windows that exist now, oldest first.
    [[nodiscard]] virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
    // The window whose web view answers a request to the URI: the oldest one with a matching filter.
    [[nodiscard]] std::shared_ptr<Window> window_for_resource(const std::string& uri) const;

    Result<std::shared_ptr<Menu>> create_menu(const std::vector<MenuItemSpec>& items);
    virtual Result<std::shared_ptr<Tray>> create_tray(const TraySpec& spec, std::shared_ptr<Menu> menu) = 0;

protected:
    // Without the hold, every window's first page loads at once (a desktop where a web view costs
    // nothing to start, as the simulated one).
    Desktop(EventLoop& loop, bool hold_hidden_pages);
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    virtual void install_hooks_impl(DesktopHooks hooks) = 0;
    // Called with a spec that passed the checks, already placed (a centred one has its position), and
    // how its web view starts. Page messages go to WebView::report_page_message.
    virtual Result<std::shared_ptr<Window>> create_window_impl(const WindowSpec& spec, const WindowStart& start) = 0;
    virtual Result<std::shared_ptr<Menu>> create_menu_impl(const std::vector<MenuItemSpec>& items) = 0;

private:
    // Where a centred window opens; the `WindowSpec` unchanged when there is no monitor to centre on.
    [[nodiscard]] WindowSpec placed(const WindowSpec& spec) const;

    std::shared_ptr<IpcHandler> on_ipc_ = std::make_shared<IpcHandler>();
    std::unique_ptr<HiddenLocalPages> hidden_pages_;  // null: no hold
};

}  // namespace wrenholm
