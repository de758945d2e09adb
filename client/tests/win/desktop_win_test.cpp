// The Win32 desktop's own translation: window styles from the `WindowSpec`, the web view following its
// window, close requests, size limits, DPI changes and monitors, menu commands and the tray's clicks.
// Messages are sent to the window procedures as Windows sends them.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win/desktop_win.h"
#include "platform/win/event_loop_win.h"
#include "platform/win/monitors_win.h"
#include "platform/win/menu_win.h"
#include "platform/win/tray_win.h"
#include "platform/win/window_win.h"
#include "win/menu_watch.h"
#include "win/stand_in_web_view.h"
#include "win/win_test_support.h"

namespace wrenholm {
namespace {

class DesktopWinTest : public ::testing::Test {
protected:
    DesktopWinTest() {
        use_per_monitor_dpi();
        loop_ = std::move(EventLoopWin::create().value());
        desktop_ = std::make_unique<DesktopWin>(*loop_, test::stand_in_factory(*loop_, views_));
        DesktopHooks hooks;
        hooks.on_menu_event = [this](const std::string& id) { menu_events_.push_back(id); };
        hooks.serve_local = [](const std::string&) { return LocalResponse{200, "text/html", "<p>test</p>", std::nullopt}; };
        desktop_->install_hooks(std::move(hooks));
    }
    ~DesktopWinTest() override {
        desktop_.reset();
        test::pump_pending();
    }

    static WindowSpec spec(const std::string& label) {
        WindowSpec spec;
        spec.label = label;
        spec.url = "/test.html";
        spec.size = {320, 240};
        spec.position = LogicalPosition{60, 60};
        return spec;
    }
    std::shared_ptr<WindowWin> open(const WindowSpec& window_spec) {
        auto window = desktop_->create_window(window_spec);
        EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
        return window ? std::dynamic_pointer_cast<WindowWin>(*window) : nullptr;
    }
    std::shared_ptr<test::StandInRecord> view_of(HWND window) const {
        for (const auto& view : *views_) {
            if (view->parent == window) return view;
        }
        return nullptr;
    }

    std::unique_ptr<EventLoopWin> loop_;
    std::shared_ptr<std::vector<std::shared_ptr<test::StandInRecord>>> views_ =
        std::make_shared<std::vector<std::shared_ptr<test::StandInRecord>>>();
    std::unique_ptr<DesktopWin> desktop_;
    std::vector<std::string> menu_events_;
};

LONG_PTR style(HWND window) { return GetWindowLongPtrW(window, GWL_STYLE); }
LONG_PTR extended(HWND window) { return GetWindowLongPtrW(window, GWL_EXSTYLE); }

// The flags of a `WindowSpec` become the window's styles, and a window that may not be minimised refuses the
// system's minimise command too (the taskbar's menu, Win+Down).
TEST_F(DesktopWinTest, TheWindowSpecFlagsBecomeTheWindowsStyles) {
    struct Case {
        const char* name;
        void (*tweak)(WindowSpec&);
        LONG_PTR style_on, style_off, extended_on, extended_off;
        bool minimises;
    };
    const Case cases[] = {
        {"default", [](WindowSpec&) {}, WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX, WS_POPUP, 0,
         WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOREDIRECTIONBITMAP, true},
        {"no decorations", [](WindowSpec& s) { s.decorations = false; }, WS_POPUP | WS_MINIMIZEBOX | WS_THICKFRAME,
         WS_CAPTION, 0, 0, true},
        {"no decorations, fixed size",
         [](WindowSpec& s) {
             s.decorations = false;
             s.resizable = false;
         },
         WS_POPUP, WS_CAPTION | WS_THICKFRAME, 0, 0, true},
        // The pet widget: nothing of the window itself is drawn, so that what lies behind shows where
        // the page is clear.
        {"see-through widget",
         [](WindowSpec& s) {
             s.decorations = false;
             s.resizable = false;
             s.shadow = false;
             s.transparent = true;
             s.always_on_top = true;
             s.skip_taskbar = true;
         },
         WS_POPUP, WS_CAPTION | WS_THICKFRAME, WS_EX_NOREDIRECTIONBITMAP | WS_EX_TOPMOST | WS_EX_TOOLWINDOW, 0, true},
        {"fixed size", [](WindowSpec& s) { s.resizable = false; }, WS_CAPTION, WS_THICKFRAME | WS_MAXIMIZEBOX, 0, 0, true},
        {"on top", [](WindowSpec& s) { s.always_on_top = true; }, 0, 0, WS_EX_TOPMOST, 0, true},
        {"no taskbar button", [](WindowSpec& s) { s.skip_taskbar = true; }, 0, 0, WS_EX_TOOLWINDOW, 0, true},
        {"not minimisable", [](WindowSpec& s) { s.minimizable = false; }, WS_CAPTION, WS_MINIMIZEBOX, 0, 0, false},
        {"a float over the others",
         [](WindowSpec& s) {
             s.decorations = false;
             s.always_on_top = true;
             s.skip_taskbar = true;
             s.minimizable = false;
         },
         WS_POPUP | WS_THICKFRAME, WS_CAPTION | WS_MINIMIZEBOX, WS_EX_TOPMOST | WS_EX_TOOLWINDOW,
         WS_EX_NOREDIRECTIONBITMAP, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowSpec window_spec = spec("styles-" + std::to_string(++n));
        c.tweak(window_spec);
        auto window = open(window_spec);
        ASSERT_TRUE(window);
        HWND native = window->native();
        EXPECT_EQ(style(native) & c.style_on, c.style_on);
        EXPECT_EQ(style(native) & c.style_off, 0);
        EXPECT_EQ(extended(native) & c.extended_on, c.extended_on);
        EXPECT_EQ(extended(native) & c.extended_off, 0);
        SendMessageW(native, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        EXPECT_EQ(window->is_minimized(), c.minimises);
        ASSERT_TRUE(window->unminimize().has_value());
        EXPECT_EQ(window->is_minimized(), false);

        ASSERT_TRUE(window->set_always_on_top(!window_spec.always_on_top).has_value());
        EXPECT_EQ((extended(native) & WS_EX_TOPMOST) != 0, !window_spec.always_on_top);
        window->set_event_handler(nullptr);
        ASSERT_TRUE(window->close().has_value());
    }
}

// A float without a title bar is still resized at its edges, which lie outside the web view's area; one
// that may not be resized has none.
TEST_F(DesktopWinTest, AnUndecoratedWindowIsResizedAtItsEdgesWhenResizable) {
    for (const bool resizable : {true, false}) {
        SCOPED_TRACE(resizable);
        WindowSpec float_spec = spec(resizable ? "edges-resizable" : "edges-fixed");
        float_spec.decorations = false;
        float_spec.resizable = resizable;
        float_spec.min_size = LogicalSize{280, 96};
        auto window = open(float_spec);
        ASSERT_TRUE(window);
        HWND native = window->native();
        RECT outer{};
        GetWindowRect(native, &outer);
        const int middle_y = (outer.top + outer.bottom) / 2;
        const auto hit = [&](int x, int y) { return SendMessageW(native, WM_NCHITTEST, 0, MAKELPARAM(x, y)); };
        EXPECT_EQ(hit(outer.left, middle_y), resizable ? HTLEFT : HTCLIENT);
        EXPECT_EQ(hit(outer.right - 1, outer.bottom - 1), resizable ? HTBOTTOMRIGHT : HTCLIENT);
        EXPECT_EQ(hit((outer.left + outer.right) / 2, middle_y), HTCLIENT);
        // The client area, the web view's, keeps the size asked for inside the frame.
        EXPECT_EQ(window->inner_size(), (PhysicalSize{320, 240}));
        window->set_event_handler(nullptr);
        ASSERT_TRUE(window->close().has_value());
    }
}

// Every window shows the application's default window icon, big and small, for as long as it lives.
TEST_F(DesktopWinTest, WindowsShowTheDefaultWindowIcon) {
    std::vector<std::uint8_t> pixels(32 * 32 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 0x20;
        pixels[i + 1] = 0x80;
        pixels[i + 2] = 0xC0;
        pixels[i + 3] = 0xFF;
    }
    DesktopWin iconic(*loop_, test::stand_in_factory(*loop_, views_));
    DesktopHooks hooks;
    hooks.serve_local = [](const std::string&) { return LocalResponse{200, "text/html", "<p>test</p>", std::nullopt}; };
    hooks.window_icon = IconImage{pixels, 32, 32};
    iconic.install_hooks(std::move(hooks));
    std::vector<HWND> natives;
    for (const char* label : {"iconic-1", "iconic-2"}) {
        auto made = iconic.create_window(spec(label));
        ASSERT_TRUE(made);
        natives.push_back(std::dynamic_pointer_cast<WindowWin>(*made)->native());
    }
    for (HWND native : natives) {
        const auto big = reinterpret_cast<HICON>(SendMessageW(native, WM_GETICON, ICON_BIG, 0));
        const auto small = reinterpret_cast<HICON>(SendMessageW(native, WM_GETICON, ICON_SMALL, 0));
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(small, big);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(big, &info));
        BITMAP bitmap{};
        GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, 32);
        EXPECT_EQ(bitmap.bmHeight, 32);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
    }
    // Without an icon of the application's, a window has the program's own (none in this test program).
    auto plain = open(spec("plain-icon"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(SendMessageW(plain->native(), WM_GETICON, ICON_BIG, 0), 0);
}

// A window that gains the focus hands the keyboard to its page (the engine's own window); moves reach
// the engine, which places its pop-ups by them.
TEST_F(DesktopWinTest, FocusReachesThePageAndMovesReachTheEngine) {
    WindowSpec hidden = spec("keyboard");
    hidden.visible = false;
    auto window = open(hidden);
    ASSERT_TRUE(window);
    HWND native = window->native();
    auto view = view_of(native);
    ASSERT_TRUE(view);
    // Windows activates a window as it shows it, brought forward or clicked, with WM_ACTIVATE.
    SendMessageW(native, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(view->keyboard_taken, 0) << "a hidden window's focus is dropped";
    ASSERT_TRUE(window->show().has_value());
    const int taken = view->keyboard_taken;
    SendMessageW(native, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(view->keyboard_taken, taken + 1);
    SendMessageW(native, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    EXPECT_EQ(view->keyboard_taken, taken + 2);
    SendMessageW(native, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_EQ(view->keyboard_taken, taken + 2);

    const int moves = view->parent_moves;
    ASSERT_TRUE(window->set_position({200, 150}).has_value());
    EXPECT_GT(view->parent_moves, moves);
    window->set_event_handler(nullptr);
}

TEST_F(DesktopWinTest, TitlesCrossAsUtf16) {
    WindowSpec titled = spec("titled");
    titled.title = "鹪林小苑 · 切换访问线路";
    auto window = open(titled);
    ASSERT_TRUE(window);
    wchar_t text[64]{};
    GetWindowTextW(window->native(), text, 64);
    EXPECT_EQ(std::wstring(text), L"鹪林小苑 · 切换访问线路");
    ASSERT_TRUE(window->set_title("萤石课苑").has_value());
    GetWindowTextW(window->native(), text, 64);
    EXPECT_EQ(std::wstring(text), L"萤石课苑");
}

// The view fills the client area as it changes, shows with the window, and is closed while its window
// still exists; a close request the handler refuses leaves both as they were.
TEST_F(DesktopWinTest, TheWebViewFollowsItsWindowAndClosesBeforeIt) {
    WindowSpec hidden = spec("follow");
    hidden.visible = false;
    auto window = open(hidden);
    ASSERT_TRUE(window);
    HWND native = window->native();
    auto view = view_of(native);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->start.local_origin, desktop_->local_origin());

    ASSERT_TRUE(window->set_size({400, 300}).has_value());
    EXPECT_EQ(view->bounds.right - view->bounds.left, 400);
    EXPECT_EQ(view->bounds.bottom - view->bounds.top, 300);
    ASSERT_TRUE(window->show().has_value());
    ASSERT_TRUE(window->hide().has_value());
    EXPECT_EQ(view->visibility, (std::vector<bool>{true, false}));

    // Closed (the handler's say is the contract suite's), the view goes while its window still exists.
    SendMessageW(native, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(native));
    EXPECT_TRUE(view->closed);
    EXPECT_TRUE(view->parent_alive_at_close);
}

// The limits are the client sizes the `WindowSpec` asks for, with the window's frame around them.
TEST_F(DesktopWinTest, MinimumAndMaximumSizesHoldTheClientArea) {
    WindowSpec limited = spec("limited");
    limited.min_size = LogicalSize{200, 150};
    limited.max_size = LogicalSize{900, 700};
    auto window = open(limited);
    ASSERT_TRUE(window);
    HWND native = window->native();
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(style(native)), FALSE, static_cast<DWORD>(extended(native)),
                             GetDpiForWindow(native));
    const LONG extra_x = frame.right - frame.left;
    const LONG extra_y = frame.bottom - frame.top;
    const double scale = window->scale_factor().value();
    MINMAXINFO limits{};
    SendMessageW(native, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, static_cast<LONG>(200 * scale) + extra_x);
    EXPECT_EQ(limits.ptMinTrackSize.y, static_cast<LONG>(150 * scale) + extra_y);
    EXPECT_EQ(limits.ptMaxTrackSize.x, static_cast<LONG>(900 * scale) + extra_x);
    EXPECT_EQ(limits.ptMaxTrackSize.y, static_cast<LONG>(700 * scale) + extra_y);
}

// Windows moves a window that reaches a monitor of another DPI to the rectangle it suggests; the
// handler hears the new scale. (Wine keeps every monitor at 96 DPI, so the message is sent by hand.)
TEST_F(DesktopWinTest, ADpiChangeTakesTheSuggestedRectangleAndReportsTheScale) {
    auto window = open(spec("dpi"));
    ASSERT_TRUE(window);
    std::vector<double> scales;
    window->set_event_handler([&](const WindowEvent& event) {
        if (event.kind == WindowEventKind::ScaleFactorChanged) scales.push_back(event.scale_factor);
        return false;
    });
    RECT suggested{120, 90, 120 + 700, 90 + 500};
    SendMessageW(window->native(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(window->outer_position(), (PhysicalPosition{120, 90}));
    EXPECT_EQ(window->outer_size(), (PhysicalSize{700, 500}));
    EXPECT_EQ(scales, std::vector<double>{1.5});
}

TEST_F(DesktopWinTest, MonitorsReportTheirBoundsWorkAreasAndScale) {
    auto monitors = desktop_->monitors();
    ASSERT_TRUE(monitors.has_value());
    ASSERT_FALSE(monitors->empty());
    auto primary = desktop_->primary_monitor();
    ASSERT_TRUE(primary.has_value() && primary->has_value());
    EXPECT_EQ((*primary)->bounds.position, (PhysicalPosition{0, 0}));
    EXPECT_EQ((*primary)->bounds.size.width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ((*primary)->bounds.size.height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYSCREEN)));
    for (const Monitor& monitor : *monitors) {
        SCOPED_TRACE(monitor.name);
        EXPECT_FALSE(monitor.name.empty());
        EXPECT_GE(monitor.work_area.position.x, monitor.bounds.position.x);
        EXPECT_GE(monitor.work_area.position.y, monitor.bounds.position.y);
        EXPECT_LE(monitor.work_area.size.width, monitor.bounds.size.width);
        EXPECT_LE(monitor.work_area.size.height, monitor.bounds.size.height);
        EXPECT_GT(monitor.scale_factor, 0.0);
    }
    auto window = open(spec("on-primary"));
    ASSERT_TRUE(window);
    auto current = window->current_monitor();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(*current, *primary);
    EXPECT_EQ(window->scale_factor(), (*primary)->scale_factor);
}

std::wstring item_text(HMENU menu, UINT position) {
    wchar_t text[64]{};
    GetMenuStringW(menu, position, text, 64, MF_BYPOSITION);
    return text;
}

// Items keep their order, texts and marks in the native menu; a chosen command reaches the
// application's menu handler as its item's id, and a number of no item, or a mark set by code, sends
// nothing.
TEST_F(DesktopWinTest, MenuCommandsMapBackToTheirItems) {
    using Kind = MenuItemKind;
    auto made = desktop_->create_menu({{Kind::Normal, "open", "打开鹪林小苑"},
                                       {Kind::Separator, "", ""},
                                       {Kind::Check, "autostart", "开机自启动", true, true},
                                       {Kind::Normal, "off", "Off", false},
                                       {Kind::Normal, "quit", "退出应用"}});
    ASSERT_TRUE(made.has_value()) << made.error().message;
    auto menu = std::dynamic_pointer_cast<MenuWin>(*made);
    ASSERT_TRUE(menu);
    HMENU native = menu->native();
    ASSERT_EQ(GetMenuItemCount(native), 5);
    EXPECT_EQ(item_text(native, 0), L"打开鹪林小苑");
    EXPECT_NE(GetMenuState(native, 1, MF_BYPOSITION) & MF_SEPARATOR, 0u);
    EXPECT_EQ(item_text(native, 2), L"开机自启动");
    EXPECT_NE(GetMenuState(native, 2, MF_BYPOSITION) & MF_CHECKED, 0u);
    EXPECT_NE(GetMenuState(native, 3, MF_BYPOSITION) & MF_GRAYED, 0u);
    EXPECT_EQ(item_text(native, 4), L"退出应用");

    for (const char* id : {"open", "autostart", "quit"}) {
        const auto command = menu->command_of(id);
        ASSERT_TRUE(command.has_value()) << id;
        EXPECT_EQ(GetMenuItemID(native, static_cast<int>(*command - 1)), *command);
        menu->choose(*command);
    }
    for (const UINT stray : {0u, 2u, 6u, 4000u}) menu->choose(stray);
    EXPECT_EQ(menu_events_, (std::vector<std::string>{"open", "autostart", "quit"}));

    ASSERT_TRUE(menu->set_checked("autostart", false).has_value());
    EXPECT_EQ(GetMenuState(native, 2, MF_BYPOSITION) & MF_CHECKED, 0u);
    EXPECT_EQ(menu->is_checked("autostart"), false);
    EXPECT_EQ(menu_events_.size(), 3u);
}

using test::MenuWatch;

// The shell reports clicks to the tray's window as NOTIFYICON_VERSION_4 events, each the click it
// stands for; the Tray's rule (the contract suite's) says which open the menu.
TEST_F(DesktopWinTest, TheTraysMenuOpensOnTheClicksTheRuleNames) {
    for (const bool menu_on_left_click : {false, true}) {
        SCOPED_TRACE(menu_on_left_click ? "left click asked" : "right click only");
        auto made = desktop_->create_menu({{MenuItemKind::Normal, "open", "Open"}});
        ASSERT_TRUE(made.has_value());
        auto menu = std::dynamic_pointer_cast<MenuWin>(*made);
        auto tray = desktop_->create_tray(TraySpec{"main-tray", "鹪林小苑", std::nullopt, menu_on_left_click}, menu);
        ASSERT_TRUE(tray.has_value()) << tray.error().message;
        EXPECT_EQ((*tray)->id(), "main-tray");
        auto native = std::dynamic_pointer_cast<TrayWin>(*tray);
        EXPECT_TRUE(native->shown());
        HWND window = native->message_window();

        MenuWatch watch;
        const WPARAM anchor = MAKEWPARAM(40, 30);
        SendMessageW(window, TrayWin::kCallbackMessage, anchor, MAKELPARAM(NIN_SELECT, 1));
        EXPECT_EQ(watch.opened.size(), menu_on_left_click ? 1u : 0u);
        SendMessageW(window, TrayWin::kCallbackMessage, anchor, MAKELPARAM(WM_MOUSEMOVE, 1));
        SendMessageW(window, TrayWin::kCallbackMessage, anchor, MAKELPARAM(WM_CONTEXTMENU, 1));
        ASSERT_EQ(watch.opened.size(), menu_on_left_click ? 2u : 1u);
        EXPECT_EQ(watch.opened.back(), menu->native());
        EXPECT_TRUE(menu_events_.empty());

        // After the shell restarts, the icon is added again; the tray goes on answering clicks.
        SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        EXPECT_TRUE(native->shown());
        SendMessageW(window, TrayWin::kCallbackMessage, anchor, MAKELPARAM(WM_CONTEXTMENU, 1));
        EXPECT_EQ(watch.opened.size(), menu_on_left_click ? 3u : 2u);
    }
}

// The page's context menu opens at the pointer over its window and says when it has gone; a drag needs
// a window on screen.
TEST_F(DesktopWinTest, AWindowPopsUpAMenuAndDragsOnlyWhenShown) {
    auto window = open(spec("popup"));
    ASSERT_TRUE(window);
    auto made = desktop_->create_menu({{MenuItemKind::Normal, "open", "Open"}});
    ASSERT_TRUE(made.has_value());
    bool closed = false;
    {
        MenuWatch watch;
        ASSERT_TRUE(window->popup_menu(**made, [&] { closed = true; }).has_value());
        ASSERT_EQ(watch.opened.size(), 1u);
        EXPECT_EQ(watch.opened[0], std::dynamic_pointer_cast<MenuWin>(*made)->native());
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(menu_events_.empty());

    EXPECT_TRUE(window->start_drag().has_value());
    ASSERT_TRUE(window->hide().has_value());
    auto hidden = window->start_drag();
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(hidden.error().message, "the window is not shown");
}

}  // namespace
}  // namespace wrenholm
