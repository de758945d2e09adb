#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/desktop.h"
#include "framework/log_sink.h"
#include "framework/window.h"
#include "platform/win/hosted_web_view.h"
#include "platform/win/unique_handle.h"
#include "platform/win/window_icon_win.h"

namespace wrenholm {

// A Win32 top-level window with its one hosted web view. Geometry is in physical pixels on both sides:
// the process is per-monitor DPI aware, and the logical sizes of a `WindowSpec` are scaled by the DPI of
// the monitor the window opens on. The outer rectangle is the window's (GetWindowRect), the inner one its
// client area. Operations on a destroyed window fail. Loop thread only.
class WindowWin final : public Window, public std::enable_shared_from_this<WindowWin> {
public:
    struct Parts {
        const HostedWebViewFactory* factory = nullptr;
        std::shared_ptr<const DesktopHooks> hooks;
        WindowStart start;
        std::string local_origin;
        std::shared_ptr<const WindowIconWin> icon;  // null: the class's icon
    };
    static Result<std::shared_ptr<WindowWin>> create(const WindowSpec& spec, Parts parts);
    ~WindowWin() override;
    WindowWin(const WindowWin&) = delete;
    WindowWin& operator=(const WindowWin&) = delete;

    [[nodiscard]] const std::string& label() const override { return label_; }
    [[nodiscard]] WebView& webview() override { return *webview_; }
    [[nodiscard]] HWND native() const { return window_.get(); }
    [[nodiscard]] bool closed() const { return !window_; }
    // Destroys the window without asking the handler (the desktop going away).
    void destroy_now();

    // The window procedure's part for one message; true when it answered, with the answer in `result`.
    // Public so that tests can hand it the messages Windows sends.
    bool handle(UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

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
    WindowWin(const WindowSpec& spec, std::shared_ptr<const WindowIconWin> icon);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    [[nodiscard]] Result<void> check_open() const;
    [[nodiscard]] double scale() const;
    // The outer size of a client area of this size, with this window's styles and DPI.
    [[nodiscard]] SIZE outer_for_client(int width, int height) const;
    void place(const std::optional<PhysicalPosition>& place);
    void report_geometry();
    // Closes the view, then the window; the view must not outlive the window it paints into.
    void destroy_window();
    void on_destroyed();

    std::string label_;
    UniqueWindow window_;  // given up once the system has destroyed it
    std::unique_ptr<HostedWebView> webview_;
    std::shared_ptr<const WindowIconWin> icon_;
    bool minimizable_ = true;
    std::optional<LogicalSize> min_size_;
    std::optional<LogicalSize> max_size_;
    std::optional<SIZE> sizing_to_;  // the outer size set_size asks for, while it asks
};

}  // namespace wrenholm
