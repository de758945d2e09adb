/*
 * DesktopWin is the Win32 side of Desktop. Monitor queries go straight to the monitor helpers, and
 * each window, menu or tray the base class asks for is built by the matching Win32 type from parts
 * the desktop keeps. Each window is given the web view factory, the current hooks, the local
 * origin and the window icon as it is made. The destructor tears down every window the desktop
 * still lists.
 */
#include "platform/win/desktop_win.h"

#include <algorithm>
#include <utility>

#include "build_settings.h"
#include "platform/win/menu_win.h"
#include "platform/win/monitors_win.h"
#include "platform/win/tray_win.h"
#include "platform/win/window_icon_win.h"
#include "platform/win/window_win.h"

namespace wrenholm {

DesktopWin::DesktopWin(EventLoop& loop, HostedWebViewFactory factory, DesktopWinOptions options)
    : Desktop(loop, options.hold_hidden_pages), factory_(std::move(factory)), options_(options) {}

DesktopWin::~DesktopWin() {
    // Newest first, as the windows would go if each were closed; no handler is asked. Every window of
    // this desktop is a Win32 one.
    const auto closing = windows();
    // The loop walks its own copy of the list, so whatever destroying a window does to the
    // desktop's list cannot disturb it.
    for (auto it = closing.rbegin(); it != closing.rend(); ++it) static_cast<WindowWin&>(**it).destroy_now();
}

std::string DesktopWin::local_origin() const { return "http://" + std::string(build_settings::local_host); }

Result<std::vector<Monitor>> DesktopWin::monitors() const { return list_monitors(); }

Result<std::optional<Monitor>> DesktopWin::primary_monitor() const { return primary_monitor_now(); }

void DesktopWin::install_hooks_impl(DesktopHooks hooks) {
    // An icon is built only when the hooks carry one; null leaves the window class's icon.
    window_icon_ = hooks.window_icon ? WindowIconWin::from_rgba(*hooks.window_icon) : nullptr;
    hooks_->hooks = std::make_shared<const DesktopHooks>(std::move(hooks));
}

Result<std::shared_ptr<Window>> DesktopWin::create_window_impl(const WindowSpec& spec, const WindowStart& start) {
    WindowWin::Parts parts;
    parts.factory = &factory_;
    // The window keeps the shared pointer as it stands now, so hooks installed later reach only
    // windows made after them.
    parts.hooks = hooks_->hooks;
    parts.start = start;
    parts.local_origin = local_origin();
    parts.icon = window_icon_;
    auto window = WRENHOLM_TRY_TAKE(WindowWin::create(spec, std::move(parts)));
    return std::shared_ptr<Window>(std::move(window));
}

Result<std::shared_ptr<Menu>> DesktopWin::create_menu_impl(const std::vector<MenuItemSpec>& items) {
    auto menu = WRENHOLM_TRY_TAKE(MenuWin::create(items, menu_choice_sink()));
    return std::shared_ptr<Menu>(std::move(menu));
}

Result<std::shared_ptr<Tray>> DesktopWin::create_tray_impl(const TraySpec& spec, std::shared_ptr<Menu> menu) {
    // The desktop hands over only menus it made.
    auto tray =
        WRENHOLM_TRY_TAKE(TrayWin::create(spec, std::static_pointer_cast<MenuWin>(std::move(menu)), log_sink()));
    return std::shared_ptr<Tray>(std::move(tray));
}

}  // namespace wrenholm
