#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/desktop.h"
#include "framework/event_loop.h"
#include "platform/win/hosted_web_view.h"

namespace wrenholm {

class WindowWin;
class WindowIconWin;

struct DesktopWinOptions {
    // Keep the hidden windows' local pages back while the first page on screen loads (see
    // HiddenLocalPages); off only where starting a web view costs nothing.
    bool hold_hidden_pages = true;
};

// The Windows desktop: monitors, Win32 windows whose web views the factory makes, popup menus and the
// notification-area icon. The process should be DPI aware (use_per_monitor_dpi) before one is made.
// Loop thread only; the loop must outlive it and everything it makes. Its windows close when it goes.
class DesktopWin final : public Desktop {
public:
    DesktopWin(EventLoop& loop, HostedWebViewFactory factory, DesktopWinOptions options = {});
    ~DesktopWin() override;
    DesktopWin(const DesktopWin&) = delete;
    DesktopWin& operator=(const DesktopWin&) = delete;

    // Plain http to the local host name of the build settings: WebView2 serves it through the filter
    // the web view adds for it.
    [[nodiscard]] std::string local_origin() const override;
    Result<std::vector<Monitor>> monitors() const override;
    Result<std::optional<Monitor>> primary_monitor() const override;

protected:
    void install_hooks_impl(DesktopHooks hooks) override;
    Result<std::shared_ptr<Window>> create_window_impl(const WindowSpec& spec, const WindowStart& start) override;
    Result<std::shared_ptr<Menu>> create_menu_impl(const std::vector<MenuItemSpec>& items) override;
    Result<std::shared_ptr<Tray>> create_tray_impl(const TraySpec& spec, std::shared_ptr<Menu> menu) override;

private:
    // The hooks as installed; menus read them when an item is chosen, web views when they are made.
    struct HookSlot {
        std::shared_ptr<const DesktopHooks> hooks = std::make_shared<const DesktopHooks>();
    };
    HostedWebViewFactory factory_;
    DesktopWinOptions options_;
    std::shared_ptr<HookSlot> hooks_ = std::make_shared<HookSlot>();
    std::shared_ptr<const WindowIconWin> window_icon_;  // null: the class's icon only
};

}  // namespace wrenholm
