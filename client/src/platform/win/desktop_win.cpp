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
    *self_ = nullptr;
    // Newest first, as the windows would go if each were closed; no handler is asked.
    const auto closing = std::exchange(windows_, {});
    for (auto it = closing.rbegin(); it != closing.rend(); ++it) (*it)->destroy_now();
}

std::string DesktopWin::local_origin() const { return "http://" + std::string(build_settings::local_host); }

Result<std::vector<Monitor>> DesktopWin::monitors() const { return list_monitors(); }

Result<std::optional<Monitor>> DesktopWin::primary_monitor() const { return primary_monitor_now(); }

std::vector<std::shared_ptr<Window>> DesktopWin::windows() const { return {windows_.begin(), windows_.end()}; }

LogSink DesktopWin::log_sink() const {
    return [slot = hooks_](std::string_view line) {
        if (slot->hooks->log) {
            slot->hooks->log(line);
        } else {
            write_line_to_stderr(line);
        }
    };
}

void DesktopWin::install_hooks_impl(DesktopHooks hooks) {
    window_icon_ = hooks.window_icon ? WindowIconWin::from_rgba(*hooks.window_icon) : nullptr;
    hooks_->hooks = std::make_shared<const DesktopHooks>(std::move(hooks));
}

Result<std::shared_ptr<Window>> DesktopWin::create_window_impl(const WindowSpec& spec, const WindowStart& start) {
    WindowWin::Parts parts;
    parts.factory = &factory_;
    parts.hooks = hooks_->hooks;
    parts.start = start;
    parts.local_origin = local_origin();
    parts.icon = window_icon_;
    parts.on_destroyed = [self = std::weak_ptr<DesktopWin*>(self_)](const std::string& label) {
        const auto slot = self.lock();
        if (!slot || *slot == nullptr) return;
        std::erase_if((*slot)->windows_, [&](const auto& window) { return window->label() == label; });
    };
    parts.log = log_sink();
    auto window = WRENHOLM_TRY_TAKE(WindowWin::create(spec, std::move(parts)));
    windows_.push_back(window);
    return std::shared_ptr<Window>(std::move(window));
}

Result<std::shared_ptr<Menu>> DesktopWin::create_menu_impl(const std::vector<MenuItemSpec>& items) {
    auto on_choice = [slot = hooks_](const std::string& item_id) {
        const auto hooks = slot->hooks;
        if (hooks->on_menu_event) hooks->on_menu_event(item_id);
    };
    auto menu = WRENHOLM_TRY_TAKE(MenuWin::create(items, std::move(on_choice), log_sink()));
    return std::shared_ptr<Menu>(std::move(menu));
}

Result<std::shared_ptr<Tray>> DesktopWin::create_tray(const TraySpec& spec, std::shared_ptr<Menu> menu) {
    std::shared_ptr<MenuWin> native = std::dynamic_pointer_cast<MenuWin>(menu);
    if (menu && !native) return fail("the tray's menu is not one of this desktop's");
    auto tray = WRENHOLM_TRY_TAKE(TrayWin::create(spec, std::move(native), log_sink()));
    return std::shared_ptr<Tray>(std::move(tray));
}

}  // namespace wrenholm
