#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "gtk/fake_bus_service.h"
#include "gtk/guarded_search_path.h"
#include "gtk/session_bus_call.h"
#include "gtk/gtk_testbed.h"
#include "platform/gtk/menu_gtk.h"
#include "platform/gtk/tray_gtk.h"
#include "platform/gtk/window_gtk.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

namespace wrenholm::gtk_test {
namespace {

std::vector<MenuItemSpec> app_menu_items() {
    return {
        {MenuItemKind::Normal, "open", "打开鹪林小苑", true, false},
        {MenuItemKind::Check, "autostart", "开机自启动", true, false},
        {MenuItemKind::Separator, "", "", true, false},
        {MenuItemKind::Normal, "switch_line", "切换_访问线路", true, false},
        {MenuItemKind::Normal, "quit", "退出应用", false, false},
    };
}

GtkWidget* menu_item(MenuGtk& menu, int index) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu.native()));
    auto* item = GTK_WIDGET(g_list_nth_data(children, static_cast<guint>(index)));
    g_list_free(children);
    return item;
}

class MenuGtkTest : public ::testing::Test {
protected:
    void SetUp() override { testbed().menu_events.clear(); }
    std::shared_ptr<MenuGtk> make_menu() {
        auto menu = testbed().desktop->create_menu(app_menu_items());
        EXPECT_TRUE(menu.has_value());
        return std::dynamic_pointer_cast<MenuGtk>(*menu);
    }
};

TEST_F(MenuGtkTest, ChoosingAnItemSendsItsIdButMarksSetFromCodeSendNothing) {
    auto menu = make_menu();
    ASSERT_TRUE(menu);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(menu_item(*menu, 3))), "切换_访问线路");
    EXPECT_FALSE(gtk_widget_get_sensitive(menu_item(*menu, 4)));

    gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(*menu, 0)));
    // A user's click on a check item flips its mark and sends its id.
    gtk_menu_item_activate(GTK_MENU_ITEM(menu_item(*menu, 1)));
    EXPECT_EQ(testbed().menu_events, (std::vector<std::string>{"open", "autostart"}));
    EXPECT_EQ(menu->is_checked("autostart"), true);

    ASSERT_TRUE(menu->set_checked("autostart", false).has_value());
    ASSERT_TRUE(menu->set_checked("autostart", true).has_value());
    EXPECT_EQ(menu->is_checked("autostart"), true);
    EXPECT_EQ(testbed().menu_events.size(), 2u);

    EXPECT_FALSE(menu->set_checked("open", true).has_value());
    EXPECT_FALSE(menu->is_checked("nothing").has_value());
    auto twice = testbed().desktop->create_menu({{MenuItemKind::Normal, "a", "A", true, false},
                                                 {MenuItemKind::Check, "a", "B", true, false}});
    EXPECT_FALSE(twice.has_value());
}

TEST_F(MenuGtkTest, APopupClosesAfterTheChosenItemIsHandled) {
    testbed().pages["/menu.html"] = html_page("");
    auto window = testbed().desktop->create_window(test_window("menu-owner", "menu.html"));
    ASSERT_TRUE(window.has_value());
    GtkWidget* native = dynamic_cast<WindowGtk&>(**window).native();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(native) != FALSE; }));
    auto menu = make_menu();
    std::vector<std::string> order;
    testbed().menu_events.clear();

    ASSERT_TRUE((*window)->popup_menu(*menu, [&] { order.push_back("closed"); }).has_value());
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(menu->native())));
    EXPECT_FALSE((*window)->popup_menu(*menu, [] {}).has_value());  // already open
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu->native()), menu_item(*menu, 3), TRUE);
    ASSERT_TRUE(pump_until([&] { return !order.empty(); }));
    EXPECT_EQ(testbed().menu_events, (std::vector<std::string>{"switch_line"}));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(menu->native())));

    // Dismissed without a choice: closed all the same, and no event.
    ASSERT_TRUE((*window)->popup_menu(*menu, [&] { order.push_back("dismissed"); }).has_value());
    gtk_menu_shell_cancel(GTK_MENU_SHELL(menu->native()));
    ASSERT_TRUE(pump_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"closed", "dismissed"}));
    EXPECT_EQ(testbed().menu_events.size(), 1u);
    (void)(*window)->close();
}

// A page opens the menu on a right button's press (its "contextmenu" event), and the user lets the button
// go once the menu is up, with the pointer where it was: just outside the menu, which opens beside it.
// GTK takes a release that soon after the opening for the opening click's own and keeps the menu; a
// later one outside the items closes it, as after a press held and dragged off the menu.
TEST_F(MenuGtkTest, AMenuFromAPageOutlastsTheReleaseOfTheButtonThatOpenedIt) {
    testbed().pages["/menu.html"] = html_page("");
    auto window = testbed().desktop->create_window(test_window("menu-releaser", "menu.html"));
    ASSERT_TRUE(window.has_value());
    GtkWidget* native = dynamic_cast<WindowGtk&>(**window).native();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(native) != FALSE; }));
    auto menu = make_menu();
    GtkWidget* shown = GTK_WIDGET(menu->native());
    bool closed = false;

    const auto release_beside_the_menu = [&](guint32 time) {
        GdkWindow* menu_window = gtk_widget_get_window(gtk_widget_get_toplevel(shown));
        ASSERT_NE(menu_window, nullptr);
        int left = 0;
        int top = 0;
        gdk_window_get_origin(menu_window, &left, &top);
        GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
        release->button.window = GDK_WINDOW(g_object_ref(menu_window));
        release->button.send_event = TRUE;
        release->button.time = time;
        release->button.button = GDK_BUTTON_SECONDARY;
        release->button.x = -4;
        release->button.y = -4;
        release->button.x_root = left - 4;
        release->button.y_root = top - 4;
        gdk_event_set_device(release, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_main_do_event(release);
        gdk_event_free(release);
    };
    const auto server_time = [&] { return gdk_x11_get_server_time(gtk_widget_get_window(native)); };

    ASSERT_TRUE((*window)->popup_menu(*menu, [&] { closed = true; }).has_value());
    release_beside_the_menu(server_time());
    pump_pending();
    EXPECT_TRUE(gtk_widget_get_visible(shown)) << "the opening click's release closed the menu";
    EXPECT_FALSE(closed);

    release_beside_the_menu(server_time() + 1000);
    ASSERT_TRUE(pump_until([&] { return closed; }));
    EXPECT_FALSE(gtk_widget_get_visible(shown));
    EXPECT_TRUE(testbed().menu_events.empty());
    (void)(*window)->close();
}

// The page asks for the menu on the right button's press, and the menu comes through the page and the
// loop. A client held up on the way (a busy machine) sees the hand let the button go first: the
// release waits in the loop's queue, stamped before the menu opened, and reaches the menu once it holds
// the pointer. It is the end of the click that asked for the menu, not a click beside it: the menu
// stays open and takes the keys.
TEST_F(MenuGtkTest, AClickLetGoBeforeItsMenuCameLeavesTheMenuOpen) {
    testbed().pages["/late-menu.html"] = html_page(
        "<script>document.addEventListener('contextmenu', (event) => event.preventDefault());"
        "window.__WRENHOLM_IPC__.post('late menu ready');</script>");
    auto window = testbed().desktop->create_window(test_window("late-menu", "late-menu.html"));
    ASSERT_TRUE(window.has_value());
    GtkWidget* native = dynamic_cast<WindowGtk&>(**window).native();
    ASSERT_EQ(wait_for_message("late-menu", "late menu ready"), "late menu ready");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(native) != FALSE; }));
    GtkWidget* view = dynamic_cast<WindowGtk&>(**window).webview_gtk().widget();
    bool pressed = false;
    const auto press_seen = connect_signal(view, "button-press-event",
                                           +[](GtkWidget*, GdkEventButton*, gpointer seen) -> gboolean {
                                               *static_cast<bool*>(seen) = true;
                                               return FALSE;
                                           },
                                           &pressed);

    // The user's hand, through XTest on the client's own connection: the server stamps the events, and
    // they wait in the queue until the loop handles them.
    Display* x = gdk_x11_display_get_xdisplay(gtk_widget_get_display(native));
    int left = 0;
    int top = 0;
    gdk_window_get_origin(gtk_widget_get_window(view), &left, &top);
    XTestFakeMotionEvent(x, -1, left + 40, top + 40, CurrentTime);
    XTestFakeButtonEvent(x, 3, True, CurrentTime);
    XFlush(x);
    ASSERT_TRUE(pump_until([&] { return pressed; }));
    XTestFakeButtonEvent(x, 3, False, CurrentTime);
    XSync(x, False);
    // Held up until the server's clock, which stamped the release, has moved on (the loop handles nothing
    // meanwhile).
    GdkWindow* clock_window = gtk_widget_get_window(native);
    const guint32 released_by = gdk_x11_get_server_time(clock_window);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (static_cast<gint32>(gdk_x11_get_server_time(clock_window) - released_by) <= 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the X server's clock did not move on";
        g_usleep(1000);
    }

    // The page's request, handled before the release.
    auto menu = make_menu();
    GtkWidget* shown = GTK_WIDGET(menu->native());
    bool closed = false;
    ASSERT_TRUE((*window)->popup_menu(*menu, [&] { closed = true; }).has_value());
    pump_pending();
    EXPECT_TRUE(gtk_widget_get_visible(shown)) << "the release of the click that asked for the menu closed it";

    for (const KeySym key : {XK_Down, XK_Return}) {
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), True, CurrentTime);
        XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), False, CurrentTime);
    }
    XFlush(x);
    ASSERT_TRUE(pump_until([&] { return closed; }));
    EXPECT_EQ(testbed().menu_events, (std::vector<std::string>{"open"}));
    (void)(*window)->close();
}

// A 16 x 16 icon, red with a blue first pixel.
std::vector<std::uint8_t> icon_pixels() {
    std::vector<std::uint8_t> pixels(16 * 16 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 0xff;
        pixels[i + 3] = 0xff;
    }
    pixels[0] = 0;
    pixels[2] = 0xff;
    return pixels;
}

constexpr const char* kWatcherInterface = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>)";

std::string string_in(GVariant* dictionary, const char* key) {
    GVariant* value = g_variant_lookup_value(dictionary, key, nullptr);
    if (value == nullptr) return "<absent>";
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "<not a string>";
    g_variant_unref(value);
    return text;
}

struct MenuEntry {
    int id;
    std::string label;
    int toggle_state;
};

std::vector<MenuEntry> exported_menu(const std::string& service, const std::string& path) {
    std::string error;
    const char* no_properties[] = {nullptr};
    GVariant* layout = call_on_session_bus(service, path, "com.canonical.dbusmenu", "GetLayout",
                                           g_variant_new("(ii^as)", 0, -1, no_properties), error);
    EXPECT_NE(layout, nullptr) << error;
    std::vector<MenuEntry> entries;
    if (layout == nullptr) return entries;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = nullptr;
        GVariant* grandchildren = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
        gint32 toggle = -1;
        g_variant_lookup(properties, "toggle-state", "i", &toggle);
        std::string label = string_in(properties, "label");
        std::string type = string_in(properties, "type");
        if (type != "separator") entries.push_back({id, label, toggle});
        g_variant_unref(grandchildren);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return entries;
}

TEST(TrayGtk, ExportsAStatusNotifierItemWithIconTooltipAndAWorkingMenu) {
    FakeBusService watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherInterface, nullptr,
                           [](const std::string& property) -> GVariant* {
                               if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                               if (property == "ProtocolVersion") return g_variant_new_int32(0);
                               if (property == "RegisteredStatusNotifierItems") return g_variant_new_strv(nullptr, 0);
                               return nullptr;
                           });
    ASSERT_TRUE(watcher.owns_name());
    testbed().menu_events.clear();
    auto menu = testbed().desktop->create_menu(app_menu_items());
    ASSERT_TRUE(menu.has_value());
    const auto pixels = icon_pixels();
    TraySpec spec{"main-tray", "鹪林小苑", IconImage{pixels, 16, 16}, false};

    ::testing::internal::CaptureStderr();
    auto created = testbed().desktop->create_tray(spec, *menu);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(logged, "");
    auto tray = std::dynamic_pointer_cast<TrayGtk>(*created);
    EXPECT_EQ(tray->id(), "main-tray");
    ASSERT_TRUE(tray->exported());

    // The icon file: the given pixels, in a folder of this user's that nobody else may read.
    ASSERT_TRUE(tray->icon_file().has_value());
    const auto folder = tray->icon_file()->parent_path();
    EXPECT_EQ(folder, testbed().work_dir / "runtime" / "wrenholm-tray");
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    GdkPixbuf* written = gdk_pixbuf_new_from_file(tray->icon_file()->c_str(), nullptr);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(written), 16);
    const guchar* first = gdk_pixbuf_get_pixels(written);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[2], 0xff);
    g_object_unref(written);

    // The item registers with the watcher; then a host reads its properties and its menu from the bus.
    ASSERT_TRUE(pump_until([&] {
        auto calls = watcher.calls();
        return std::ranges::any_of(calls, [](const auto& c) { return c.method == "RegisterStatusNotifierItem"; });
    }));
    const auto calls = watcher.calls();
    const auto registration = *std::ranges::find_if(calls, [](const auto& c) {
        return c.method == "RegisterStatusNotifierItem";
    });
    std::string path = registration.parameters.substr(2, registration.parameters.size() - 5);  // ('...',)
    if (path.rfind("objectpath ", 0) == 0) path = path.substr(12);
    if (path.empty() || path[0] != '/') path = "/StatusNotifierItem";
    std::string error;
    GVariant* all = call_on_session_bus(registration.sender, path, "org.freedesktop.DBus.Properties", "GetAll",
                                        g_variant_new("(s)", "org.kde.StatusNotifierItem"), error);
    ASSERT_NE(all, nullptr) << error << " at " << path;
    GVariant* properties = g_variant_get_child_value(all, 0);
    EXPECT_EQ(string_in(properties, "Title"), "鹪林小苑");
    EXPECT_EQ(string_in(properties, "Id"), "main-tray");
    // The icon by its file's full path, and no theme path: see TrayGtk.
    EXPECT_EQ(string_in(properties, "IconName"), tray->icon_file()->string());
    EXPECT_EQ(string_in(properties, "IconThemePath"), "");
    EXPECT_EQ(string_in(properties, "Status"), "Active");
    const std::string menu_path = string_in(properties, "Menu");
    g_variant_unref(properties);
    g_variant_unref(all);

    auto entries = exported_menu(registration.sender, menu_path);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].label, "打开鹪林小苑");
    EXPECT_EQ(entries[1].label, "开机自启动");
    EXPECT_EQ(entries[1].toggle_state, 0);
    EXPECT_EQ(entries[3].label, "退出应用");

    // A click in the host reaches the application's menu handler; a mark set from code shows in the
    // host's menu and sends nothing.
    GVariant* clicked = call_on_session_bus(registration.sender, menu_path, "com.canonical.dbusmenu", "Event",
                                            g_variant_new("(isvu)", entries[0].id, "clicked", g_variant_new_int32(0), 0u),
                                            error);
    ASSERT_NE(clicked, nullptr) << error;
    g_variant_unref(clicked);
    ASSERT_TRUE(pump_until([&] { return !testbed().menu_events.empty(); }));
    EXPECT_EQ(testbed().menu_events, (std::vector<std::string>{"open"}));
    ASSERT_TRUE((*menu)->set_checked("autostart", true).has_value());
    ASSERT_TRUE(pump_until([&] {
        const auto now = exported_menu(registration.sender, menu_path);
        return now.size() > 1 && now[1].toggle_state == 1;
    }));
    EXPECT_EQ(testbed().menu_events.size(), 1u);

    const auto icon_file = *tray->icon_file();
    created->reset();
    tray.reset();
    EXPECT_FALSE(std::filesystem::exists(icon_file));
}

// Carrying on: the item is on the bus all the same, where a tray host that starts later finds it.
TEST(TrayGtk, WithoutATrayHostItSaysSoAndCarriesOn) {
    auto menu = testbed().desktop->create_menu(app_menu_items());
    ASSERT_TRUE(menu.has_value());
    ::testing::internal::CaptureStderr();
    auto tray = testbed().desktop->create_tray(TraySpec{"quiet-tray", "tip", std::nullopt, false}, *menu);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(tray.has_value());
    EXPECT_EQ(logged,
              "tray \"quiet-tray\": no StatusNotifierWatcher on the session bus; the icon appears when a tray host starts\n");
    const auto gtk_tray = std::dynamic_pointer_cast<TrayGtk>(*tray);
    ASSERT_TRUE(gtk_tray);
    EXPECT_TRUE(gtk_tray->exported());
}

TEST(TrayGtk, BrokenIconPixelsAreRefused) {
    auto menu = testbed().desktop->create_menu(app_menu_items());
    const std::vector<std::uint8_t> short_pixels(10);
    auto tray = testbed().desktop->create_tray(TraySpec{"bad-icon", "tip", IconImage{short_pixels, 16, 16}, false}, *menu);
    ASSERT_FALSE(tray.has_value());
    EXPECT_EQ(tray.error().message, "the tray icon's pixels do not match its size");
}

TEST(TrayGtkDeathTest, WithoutASessionBusItSaysSoOnceAndCarriesOn) {
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/wrenholm-test-bus", 1);
            auto menu = testbed().desktop->create_menu(app_menu_items());
            auto tray = testbed().desktop->create_tray(TraySpec{"lonely-tray", "tip", std::nullopt, false}, *menu);
            const bool exported = tray.has_value() && std::dynamic_pointer_cast<TrayGtk>(*tray)->exported();
            std::exit(tray.has_value() && !exported ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^tray \"lonely-tray\": no D-Bus session bus \\(.*\\); the tray icon is not shown\n$");
}

// Without a StatusNotifierWatcher the indicator library falls back, about 100 ms after the item is
// made, to a legacy status icon: an XEmbed tray icon, a toplevel plug holding an image.
GtkWidget* legacy_tray_icon() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (std::string_view(G_OBJECT_TYPE_NAME(item->data)) == "GtkTrayIcon") found = GTK_WIDGET(item->data);
    }
    g_list_free(toplevels);
    return found;
}

// The legacy tray (the system tray selection of the default screen) has an owner.
bool legacy_tray_runs() {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != 0;
}

// trayer, a stand-alone XEmbed system tray, on the test display; stopped when this goes.
class Trayer {
public:
    Trayer() {
        gchar* argv[] = {const_cast<gchar*>("trayer"), const_cast<gchar*>("--edge"), const_cast<gchar*>("bottom"),
                         nullptr};
        const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
        const auto die_with_parent = [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); };
        if (!g_spawn_async(nullptr, argv, nullptr, flags, die_with_parent, nullptr, &pid_, nullptr)) pid_ = 0;
    }
    ~Trayer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Trayer(const Trayer&) = delete;
    Trayer& operator=(const Trayer&) = delete;
    [[nodiscard]] bool started() const { return pid_ > 0; }

private:
    GPid pid_ = 0;
};

// The colour (0xRRGGBB) at the centre of what an image draws from its cairo surface; -1 when it draws nothing.
long centre_colour(GtkImage* image) {
    cairo_surface_t* drawn = nullptr;
    g_object_get(image, "surface", &drawn, nullptr);
    if (drawn == nullptr) return -1;
    constexpr int kSide = 256;  // larger than any tray icon
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(canvas);
    cairo_set_source_surface(cr, drawn, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(canvas);
    // The icon is what is not transparent; its centre is the middle of that box.
    const unsigned char* data = cairo_image_surface_get_data(canvas);
    const int stride = cairo_image_surface_get_stride(canvas);
    const auto pixel = [&](int x, int y) { return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x]; };
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            if ((pixel(x, y) >> 24) != 0) {
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    }
    const long colour = right < 0 ? -1 : static_cast<long>(pixel(right / 2, bottom / 2) & 0xffffff);
    cairo_surface_destroy(canvas);
    cairo_surface_destroy(drawn);
    return colour;
}

// Whether a legacy icon shows the tray's own pixels, red with a blue first pixel, scaled to whatever size
// the tray gives it; empty when it does.
std::string legacy_icon_pixels_problem(GtkWidget* icon) {
    GtkWidget* image = gtk_bin_get_child(GTK_BIN(icon));
    if (image == nullptr || !GTK_IS_IMAGE(image)) return "the legacy icon holds no image";
    if (gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_SURFACE) {
        return "the legacy icon's image is not drawn from pixels (storage type " +
               std::to_string(gtk_image_get_storage_type(GTK_IMAGE(image))) + ")";
    }
    if (const auto colour = centre_colour(GTK_IMAGE(image)); colour != 0xff0000) {
        return "the legacy icon's centre is not the tray icon's red but " + std::to_string(colour);
    }
    return "";
}

// What the legacy fallback showed with no tray at all and then with trayer started; empty when all was
// as expected.
std::string legacy_icon_problem() {
    auto menu = testbed().desktop->create_menu(app_menu_items());
    if (!menu) return "no menu";
    const auto pixels = icon_pixels();
    auto tray =
        testbed().desktop->create_tray(TraySpec{"fallback-tray", "tip", IconImage{pixels, 16, 16}, false}, *menu);
    if (!tray) return "no tray: " + tray.error().message;
    // The library reads the icon theme's search path, if at all, when it makes the legacy icon.
    if (!pump_until([] { return legacy_tray_icon() != nullptr; }, std::chrono::seconds(20))) return "no legacy icon";
    GtkWidget* icon = legacy_tray_icon();
    if (auto problem = legacy_icon_pixels_problem(icon); !problem.empty()) return "with no tray: " + problem;

    // A legacy tray that starts later takes the icon.
    Trayer trayer;
    if (!trayer.started()) return "trayer did not start";
    if (!pump_until(legacy_tray_runs, std::chrono::seconds(20))) return "trayer did not take the system tray";
    const auto taken = [&] {
        return gtk_plug_get_embedded(GTK_PLUG(icon)) != FALSE && gtk_widget_get_mapped(icon) != FALSE;
    };
    if (!pump_until(taken, std::chrono::seconds(20))) {
        return "trayer did not take the icon";
    }
    if (auto problem = legacy_icon_pixels_problem(icon); !problem.empty()) return "in trayer: " + problem;
    return "";
}

// The legacy fallback on an X display with no tray, then with trayer, a legacy (XEmbed) tray. The
// program hands the icon theme's search path out with an unreadable page right after it (see
// guarded_search_path.h), so that a read past its end kills the process here instead of now and then.
TEST(TrayGtkDeathTest, WithoutAStatusNotifierHostTheLegacyIconShowsTheIconFileAndTheProgramRunsOn) {
    ASSERT_TRUE(search_path_guard_is_in_place());
    EXPECT_EXIT(
        {
            const std::string problem = legacy_icon_problem();
            std::fprintf(stderr, "%s\n", problem.empty() ? "legacy icon shown" : problem.c_str());
            std::exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "legacy icon shown\n$");
}

}  // namespace
}  // namespace wrenholm::gtk_test
