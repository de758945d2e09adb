#include "platform/gtk/window_gtk.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "gtk/gtk_testbed.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace wrenholm::gtk_test {
namespace {

class WindowGtkTest : public WindowsTest {
protected:
    void SetUp() override { testbed().pages["/window.html"] = html_page("<p>window</p>"); }

    // Records every event a window reports.
    struct EventLog {
        std::vector<WindowEvent> events;
        WindowEventHandler handler() {
            return [this](const WindowEvent& event) {
                events.push_back(event);
                return false;
            };
        }
        [[nodiscard]] std::size_t count(WindowEventKind kind) const {
            return static_cast<std::size_t>(std::ranges::count_if(events, [&](const auto& e) { return e.kind == kind; }));
        }
    };

};

TEST_F(WindowGtkTest, MonitorsComeWithWorkAreasInPhysicalPixels) {
    auto monitors = testbed().desktop->monitors();
    ASSERT_TRUE(monitors.has_value());
    ASSERT_FALSE(monitors->empty());
    for (const auto& m : *monitors) {
        EXPECT_GE(m.scale_factor, 1.0);
        EXPECT_GT(m.bounds.size.width, 0u);
        EXPECT_GE(m.work_area.position.x, m.bounds.position.x);
        EXPECT_GE(m.work_area.position.y, m.bounds.position.y);
        EXPECT_LE(m.work_area.position.x + static_cast<std::int64_t>(m.work_area.size.width),
                  m.bounds.position.x + static_cast<std::int64_t>(m.bounds.size.width));
        EXPECT_LE(m.work_area.position.y + static_cast<std::int64_t>(m.work_area.size.height),
                  m.bounds.position.y + static_cast<std::int64_t>(m.bounds.size.height));
    }
    auto primary = testbed().desktop->primary_monitor();
    ASSERT_TRUE(primary.has_value());
    ASSERT_TRUE(primary->has_value());
    EXPECT_NE(std::ranges::find(*monitors, **primary), monitors->end());
    if (std::getenv("WRENHOLM_GTK_OWN_DISPLAY") != nullptr) {
        EXPECT_EQ((*monitors)[0].bounds, (PhysicalRect{{0, 0}, {1920, 1080}}));
    }
}

TEST_F(WindowGtkTest, PlacesAndSizesInPhysicalPixelsAndReportsMovesAndResizes) {
    auto window = open(test_window("geometry", "window.html"));
    ASSERT_TRUE(window);
    EventLog log;
    window->set_event_handler(log.handler());
    const double scale = window->scale_factor().value();
    ASSERT_TRUE(pump_until([&] { return window->inner_size() == PhysicalSize{static_cast<std::uint32_t>(320 * scale),
                                                                                static_cast<std::uint32_t>(240 * scale)}; }));

    ASSERT_TRUE(window->set_position({100, 150}).has_value());
    ASSERT_TRUE(pump_until([&] { return window->outer_position() == PhysicalPosition{100, 150}; }));
    ASSERT_TRUE(pump_until([&] {
        return std::ranges::any_of(log.events, [](const WindowEvent& e) {
            return e.kind == WindowEventKind::Moved && e.position == PhysicalPosition{100, 150};
        });
    }));

    ASSERT_TRUE(window->set_size({500, 300}).has_value());
    ASSERT_TRUE(pump_until([&] { return window->inner_size() == PhysicalSize{500, 300}; }));
    ASSERT_TRUE(pump_until([&] {
        return std::ranges::any_of(log.events, [](const WindowEvent& e) {
            return e.kind == WindowEventKind::Resized && e.size == PhysicalSize{500, 300};
        });
    }));
    EXPECT_GE(window->outer_size()->width, 500u);

    ASSERT_TRUE(window->center().has_value());
    const auto area = window->current_monitor().value()->work_area;
    const auto outer = window->outer_size().value();
    const PhysicalPosition middle{area.position.x + static_cast<std::int32_t>((area.size.width - outer.width) / 2),
                                  area.position.y + static_cast<std::int32_t>((area.size.height - outer.height) / 2)};
    EXPECT_TRUE(pump_until([&] { return window->outer_position() == middle; }));
}

// A window that has been shown once, then hidden, sized and centred (the main window of an autostart)
// came back at its first place: GTK keeps a move of a hidden window for its map only before the first
// one. Read from the X server: the client area's size and the frame around it, which is the window
// itself where no window manager frames it; the frame the user sees is what is centred.
TEST_F(WindowGtkTest, AWindowPlacedWhileHiddenIsShownWhereItWasPlaced) {
    // Centred when built, as the main window is: GTK places it before its first map.
    WindowSpec spec = test_window("placed-hidden", "window.html");
    spec.center = true;
    auto window = open(spec);
    ASSERT_TRUE(window);
    GtkWidget* native = dynamic_cast<WindowGtk&>(*window).native();
    // "WIDTHxHEIGHT in FRAME_WIDTHxFRAME_HEIGHT+X+Y" of the mapped window and its frame, or "unmapped".
    // The window manager may destroy the frame while it is asked about: its errors are taken here, not
    // by GDK. The frame's size is kept for the place it belongs at.
    unsigned frame_width = 0;
    unsigned frame_height = 0;
    const auto on_screen = [&]() -> std::string {
        GdkWindow* gdk_window = gtk_widget_get_window(native);
        if (gdk_window == nullptr) return "unmapped";
        GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
        gdk_x11_display_error_trap_push(gdk_display);
        struct PopTrap {
            GdkDisplay* display;
            ~PopTrap() { gdk_x11_display_error_trap_pop_ignored(display); }
        } pop_trap{gdk_display};
        Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, GDK_WINDOW_XID(gdk_window), &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            return "unmapped";
        }
        // The frame: the window's ancestor that is a child of the root window.
        ::Window frame = GDK_WINDOW_XID(gdk_window);
        for (;;) {
            ::Window root = 0;
            ::Window parent = 0;
            ::Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display, frame, &root, &parent, &children, &count) == 0) return "unmapped";
            if (children != nullptr) XFree(children);
            if (parent == root) break;
            frame = parent;
        }
        int x = 0;
        int y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display, frame, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        XWindowAttributes frame_attributes{};
        if (XGetWindowAttributes(display, frame, &frame_attributes) == 0) return "unmapped";
        frame_width = static_cast<unsigned>(frame_attributes.width);
        frame_height = static_cast<unsigned>(frame_attributes.height);
        return std::to_string(attributes.width) + "x" + std::to_string(attributes.height) + " in " +
               std::to_string(frame_width) + "x" + std::to_string(frame_height) + "+" + std::to_string(x) + "+" +
               std::to_string(y);
    };
    // Hidden at once, as an autostart hides the main window, then sized and centred.
    ASSERT_TRUE(window->hide().has_value());
    ASSERT_TRUE(window->set_size({640, 400}).has_value());
    ASSERT_TRUE(window->center().has_value());
    // The loop runs before the window comes back, as it does in the program: GTK handles the hidden
    // window's pending changes meanwhile, and it was then that the move was lost.
    for (int turn = 0; turn < 1000 && g_main_context_iteration(nullptr, FALSE) != FALSE; ++turn) {
    }
    ASSERT_TRUE(window->show().has_value());
    // Centred by the frame the hidden window last had, else by its own size, and once a window manager
    // has framed it, by that frame.
    const auto area = window->current_monitor().value()->work_area;
    std::string seen;
    std::string middle;
    EXPECT_TRUE(pump_until([&] {
        seen = on_screen();
        const auto x = area.position.x + static_cast<std::int32_t>((area.size.width - frame_width) / 2);
        const auto y = area.position.y + static_cast<std::int32_t>((area.size.height - frame_height) / 2);
        middle = "640x400 in " + std::to_string(frame_width) + "x" + std::to_string(frame_height) + "+" +
                 std::to_string(x) + "+" + std::to_string(y);
        return seen == middle;
    })) << seen << " is not " << middle;
}

// The window manager learns which functions a window allows from its Motif hints (flags, functions, ...).
TEST_F(WindowGtkTest, AWindowThatMayNotBeMinimisedTellsTheWindowManager) {
    constexpr long kFunctionsFlag = 1L << 0;
    constexpr long kMinimiseFunction = 1L << 3;
    constexpr long kAllFunctions = 1L << 0;
    for (const bool minimizable : {true, false}) {
        WindowSpec spec = test_window(minimizable ? "minimisable" : "not-minimisable", "window.html");
        spec.minimizable = minimizable;
        auto window = open(spec);
        ASSERT_TRUE(window);
        GtkWidget* native = dynamic_cast<WindowGtk&>(*window).native();
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(native) != FALSE; }));
        GdkWindow* gdk_window = gtk_widget_get_window(native);
        Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
        const auto property = [&](const char* name) {
            std::vector<long> values;
            Atom type = 0;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, GDK_WINDOW_XID(gdk_window), XInternAtom(display, name, False), 0, 64, False,
                                   AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
                data != nullptr) {
                const auto* longs = reinterpret_cast<const long*>(data);
                values.assign(longs, longs + count);
            }
            if (data != nullptr) XFree(data);
            return values;
        };
        // Motif functions: ALL with bits set means all but those.
        const std::vector<long> motif = property("_MOTIF_WM_HINTS");
        const bool motif_allows = motif.size() < 2 || (motif[0] & kFunctionsFlag) == 0 ||
                                  ((motif[1] & kAllFunctions) != 0) != ((motif[1] & kMinimiseFunction) != 0);
        EXPECT_EQ(motif_allows, minimizable) << spec.label;
    }
}

// A user's minimise reaches the window manager as a request of the window's own (WM_CHANGE_STATE), which
// openbox carries out whatever the Motif functions say. Only under a window manager: bare X minimises nothing.
TEST_F(WindowGtkTest, AWindowThatMayNotBeMinimisedComesBackWhenTheWindowManagerMinimisesIt) {
    if (std::getenv("WRENHOLM_GTK_TEST_WM") == nullptr) GTEST_SKIP() << "no window manager minimises here";
    for (const bool minimizable : {true, false}) {
        WindowSpec spec = test_window(minimizable ? "minimised" : "kept-shown", "window.html");
        spec.minimizable = minimizable;
        auto window = open(spec);
        ASSERT_TRUE(window);
        GtkWidget* native = dynamic_cast<WindowGtk&>(*window).native();
        bool was_iconified = false;
        auto watch = connect_signal(native, "window-state-event",
                                    +[](GtkWidget*, GdkEventWindowState* event, void* seen) {
                                        if ((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
                                            *static_cast<bool*>(seen) = true;
                                        }
                                        return FALSE;
                                    },
                                    &was_iconified);
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(native) != FALSE && window->is_minimized() == false; }));
        gtk_window_iconify(GTK_WINDOW(native));
        ASSERT_TRUE(pump_until([&] { return was_iconified; })) << spec.label << ": the window manager did not minimise it";
        // Minimised it stays, or it is back on screen at once.
        EXPECT_TRUE(pump_until([&] { return window->is_minimized() == minimizable; })) << spec.label;
        if (!minimizable) {
            EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(native) != FALSE; }));
        }
    }
}

TEST_F(WindowGtkTest, AFixedSizeWindowTakesItsSizeAndResizesFromCode) {
    // The widget's shape: small, borderless, not resizable by the user, yet sized by the shell.
    WindowSpec spec = test_window("fixed", "window.html");
    spec.size = {100, 100};
    spec.resizable = false;
    spec.decorations = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    auto window = open(spec);
    ASSERT_TRUE(window);
    const auto scale = static_cast<std::uint32_t>(window->scale_factor().value());
    ASSERT_TRUE(pump_until([&] { return window->inner_size() == PhysicalSize{100 * scale, 100 * scale}; }));
    auto* native = GTK_WINDOW(dynamic_cast<WindowGtk&>(*window).native());
    // What the window manager sees: a minimum equal to the maximum, so it offers no resizing.
    auto fixed_to = [&](int width, int height) {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(native));
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window), &hints, &supplied) == 0) return false;
        return (hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0 && hints.min_width == width &&
               hints.max_width == width && hints.min_height == height && hints.max_height == height;
    };
    EXPECT_TRUE(pump_until([&] { return fixed_to(100, 100); }));
    EXPECT_FALSE(gtk_window_get_decorated(native));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(native));
    EXPECT_TRUE(gtk_window_get_skip_pager_hint(native));

    ASSERT_TRUE(window->set_size({280 * scale, 1000 * scale}).has_value());
    EXPECT_TRUE(pump_until([&] { return window->inner_size() == PhysicalSize{280 * scale, 1000 * scale}; }));
    EXPECT_TRUE(pump_until([&] { return fixed_to(280, 1000); }));
    ASSERT_TRUE(window->set_size({100 * scale, 100 * scale}).has_value());
    EXPECT_TRUE(pump_until([&] { return window->inner_size() == PhysicalSize{100 * scale, 100 * scale}; }));
}

TEST_F(WindowGtkTest, MinimumSizeHolds) {
    WindowSpec spec = test_window("bounded", "window.html");
    spec.size = {520, 640};
    spec.min_size = LogicalSize{420, 480};
    auto window = open(spec);
    ASSERT_TRUE(window);
    const auto scale = static_cast<std::uint32_t>(window->scale_factor().value());
    ASSERT_TRUE(pump_until([&] { return window->inner_size() == PhysicalSize{520 * scale, 640 * scale}; }));
    ASSERT_TRUE(window->set_size({100, 100}).has_value());
    EXPECT_TRUE(pump_until([&] { return window->inner_size() == PhysicalSize{420 * scale, 480 * scale}; }));
}

TEST_F(WindowGtkTest, FocusMovesBetweenWindowsWithEvents) {
    auto first = open(test_window("focus-a", "window.html"));
    auto second = open(test_window("focus-b", "window.html"));
    ASSERT_TRUE(first && second);
    EventLog first_log;
    EventLog second_log;
    first->set_event_handler(first_log.handler());
    second->set_event_handler(second_log.handler());
    ASSERT_TRUE(first->set_focus().has_value());
    ASSERT_TRUE(pump_until([&] { return first_log.count(WindowEventKind::Focused) > 0; }));
    ASSERT_TRUE(second->set_focus().has_value());
    ASSERT_TRUE(pump_until([&] { return second_log.count(WindowEventKind::Focused) > 0; }));
    EXPECT_TRUE(pump_until([&] { return first_log.count(WindowEventKind::Unfocused) > 0; }));
}

// The X server's focus event reaches a window through the queue, after the code that showed it has
// gone on; a window hidden by then reports no focus (an autostart shows the main window and hides it
// again in one go, and its handler must not act on the focus it had for a moment).
TEST_F(WindowGtkTest, AWindowHiddenBeforeItsFocusArrivesReportsNone) {
    auto shown_briefly = open(test_window("focus-brief", "window.html"));
    auto other = open(test_window("focus-other", "window.html"));
    ASSERT_TRUE(shown_briefly && other);
    EventLog brief_log;
    EventLog other_log;
    shown_briefly->set_event_handler(brief_log.handler());
    other->set_event_handler(other_log.handler());
    ASSERT_TRUE(shown_briefly->set_focus().has_value());
    ASSERT_TRUE(shown_briefly->hide().has_value());
    // Once the other window has its focus, every earlier focus event has been handled.
    ASSERT_TRUE(other->set_focus().has_value());
    ASSERT_TRUE(pump_until([&] { return other_log.count(WindowEventKind::Focused) > 0; }));
    EXPECT_EQ(brief_log.count(WindowEventKind::Focused), 0u);

    // Shown again, it reports its focus as before.
    ASSERT_TRUE(shown_briefly->show().has_value());
    ASSERT_TRUE(shown_briefly->set_focus().has_value());
    EXPECT_TRUE(pump_until([&] { return brief_log.count(WindowEventKind::Focused) > 0; }));
}

TEST_F(WindowGtkTest, ADragNeedsAButtonThatIsDown) {
    auto window = open(test_window("drag", "window.html"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(dynamic_cast<WindowGtk&>(*window).native()); }));
    auto drag = window->start_drag();
    ASSERT_FALSE(drag.has_value());
    EXPECT_EQ(drag.error().message, "no pointer button is held down");
}

TEST_F(WindowGtkTest, AScreenshotShowsThePage) {
    auto window = open(test_window("screenshot", "window.html"));
    ASSERT_TRUE(window);
    GtkWidget* native = dynamic_cast<WindowGtk&>(*window).native();
    const auto shot_path = testbed().work_dir / "screenshot.png";
    // The page paints everything #3366cc; wait until the window shows it, then keep the picture.
    bool painted = false;
    ASSERT_TRUE(pump_until([&] {
        GdkWindow* gdk_window = gtk_widget_get_window(native);
        if (gdk_window == nullptr || !gtk_widget_get_mapped(native)) return false;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                                     gdk_window_get_height(gdk_window));
        if (shot == nullptr) return false;
        const guchar* pixel = gdk_pixbuf_get_pixels(shot) + 100 * gdk_pixbuf_get_rowstride(shot) +
                              100 * gdk_pixbuf_get_n_channels(shot);
        painted = pixel[0] == 0x33 && pixel[1] == 0x66 && pixel[2] == 0xcc;
        if (painted) gdk_pixbuf_save(shot, shot_path.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        return painted;
    }));
    EXPECT_TRUE(std::filesystem::file_size(shot_path) > 0);
}

}  // namespace
}  // namespace wrenholm::gtk_test

namespace wrenholm::gtk_test {
namespace {

TEST(GtkDesktopLife, WindowsCloseWhenTheDesktopGoesEvenIfStillHeld) {
    auto desktop = std::make_unique<DesktopGtk>(testbed().loop, DesktopGtkOptions{});
    DesktopHooks hooks;
    hooks.serve_local = [](const std::string&) { return html_page("<p>short-lived</p>"); };
    desktop->install_hooks(std::move(hooks));
    auto window = desktop->create_window(test_window("short-lived", "page.html"));
    ASSERT_TRUE(window.has_value());
    std::vector<WindowEventKind> events;
    (*window)->set_event_handler([&](const WindowEvent& e) {
        events.push_back(e.kind);
        return true;  // a close request would be refused: the desktop going away asks nobody
    });
    desktop.reset();
    EXPECT_EQ(events, (std::vector<WindowEventKind>{WindowEventKind::Destroyed}));
    EXPECT_FALSE((*window)->show().has_value());
    (*window)->webview().evaluate_script("1");
    pump_pending();
}

}  // namespace
}  // namespace wrenholm::gtk_test
