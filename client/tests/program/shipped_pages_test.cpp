// The shipped program, wrenholm-launcher, with the front end it ships: its bootstrap page
// ("desktop-bootstrap.html" and "client-lines.js") is the main window's only road to the online front
// end. What the test knows it learns from outside, as in the smoke test: the load trace, the pages'
// console lines, the files the program writes, its exit code and what it leaves in the runtime folder.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "program/child_process.h"
#include "program/program_fixture.h"
#include "program/x_windows.h"
#include "build_hosts.h"

namespace wrenholm::program_test {
namespace {

// The online front end of a line's host.
std::string front_end_url(std::string_view host) {
    return "https://" + std::string(host) + "/?clientVersion=" + std::string(build_settings::package_version);
}

class ShippedPages : public ProgramTest {
protected:
    ChildProcess* launch(const std::vector<std::string>& arguments = {}) {
        return ProgramTest::launch(WRENHOLM_LAUNCHER, arguments);
    }

    [[nodiscard]] fs::path line_file() const { return data_dir_ / "client-line.txt"; }
    [[nodiscard]] fs::path socket_file() const {
        return fs::path(environment_.at("XDG_RUNTIME_DIR")) / (testing::app_id() + "-si.sock");
    }

    // Ends the client with the signal and checks that it left as on "quit": exit code 0, its socket gone.
    void end_with(ChildProcess& client, int signal) {
        client.signal(signal);
        const auto status = client.wait(deadline());
        ASSERT_TRUE(status) << "the client did not end on signal " << signal << "\n" << report(client);
        EXPECT_EQ(describe_status(*status), "exit code 0") << report(client);
        EXPECT_FALSE(fs::exists(socket_file())) << "signal " << signal << " left the socket behind";
        ASSERT_TRUE(client.read_to_end(deadline()));
    }

    // The first of the client's windows on screen that the test accepts, once there is one.
    std::optional<XWindowInfo> on_screen(XConnection& x, ChildProcess& client,
                                         const std::function<bool(const XWindowInfo&)>& wanted) {
        std::optional<XWindowInfo> found;
        x.wait_until(
            [&] {
                for (const auto& window : x.windows_of(client.pid())) {
                    if (window.viewable && wanted(window)) {
                        found = window;
                        return true;
                    }
                }
                return false;
            },
            deadline());
        return found;
    }

    static std::string describe_windows(XConnection& x, ChildProcess& client) {
        std::string text;
        for (const auto& window : x.windows_of(client.pid())) {
            text += "\n  \"" + window.title + "\" role \"" + window.role + "\" type \"" + window.type + "\" " +
                    geometry_text(window) + (window.viewable ? " (on screen)" : "");
        }
        return text;
    }

    // As a user opens the widget's menu: the main window closed (which puts the widget on screen), a
    // right click on the widget as a hand makes it, the button let go a tenth of a second after its
    // press whenever the menu comes, with the pointer left where it was, beside the menu. The menu's
    // window, when it came.
    std::optional<XWindowInfo> open_widget_menu(XConnection& x, ChildProcess& client) {
        const auto main_window = on_screen(x, client, with_role("main"));
        if (!main_window) {
            ADD_FAILURE() << "no main window on screen" << describe_windows(x, client);
            return std::nullopt;
        }
        x.request_close(main_window->id);
        const auto widget = on_screen(x, client, with_role("mini"));
        if (!widget) {
            ADD_FAILURE() << "no widget window on screen" << describe_windows(x, client);
            return std::nullopt;
        }
        // The page asks for the menu on the right button's press. A release held back until the menu is
        // up would come later than a hand's on a busy machine, long enough after the menu's opening for
        // GTK to take it for a click beside the menu, which closes it.
        const auto centre = x.centre_of(widget->id);
        if (!centre || !x.click_held(centre->first, centre->second, 3, std::chrono::milliseconds(100))) {
            ADD_FAILURE() << "cannot click on the widget";
            return std::nullopt;
        }
        // The menu comes through the page and the loop, before or after the release. GTK maps it only once
        // it holds the pointer and the keyboard, so from then on a user's input reaches it.
        const auto menu = on_screen(x, client, [](const XWindowInfo& window) { return window.type == "POPUP_MENU"; });
        if (!menu) ADD_FAILURE() << "no menu after a right click on the widget" << describe_windows(x, client);
        return menu;
    }

    static std::function<bool(const XWindowInfo&)> with_role(std::string role) {
        return [role = std::move(role)](const XWindowInfo& window) { return window.role == role; };
    }
};

// At every start the bootstrap page enters the stored line at once and the client stores it again.
TEST_F(ShippedPages, TheStoredLineIsEnteredAtOnce) {
    const struct {
        std::optional<std::string> stored;
        std::string_view host;
        std::string written;
        int ending_signal;
    } cases[] = {
        {std::nullopt, build_settings::app_host, "edgeone", SIGTERM},
        {"cloudflare\n  ", build_settings::main_host, "cloudflare", SIGINT},
        {"Cloudflare", build_settings::app_host, "edgeone", SIGHUP},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        fs::remove(line_file(), ignored);
        if (c.stored) {
            fs::create_directories(data_dir_);
            std::ofstream(line_file(), std::ios::binary) << *c.stored;
        }
        ChildProcess* launched = launch();
        ASSERT_NE(launched, nullptr);
        ChildProcess& client = *launched;
        const auto page = client.wait_for_line(load_line("load-finished", bootstrap_url()), 0, deadline());
        ASSERT_TRUE(page) << report(client);
        const auto online = client.wait_for_line(load_line("load-started", front_end_url(c.host)), *page, deadline());
        ASSERT_TRUE(online) << c.written << "\n" << report(client);
        EXPECT_EQ(read_file(line_file()), c.written);
        end_with(client, c.ending_signal);
    }
}

// When the line cannot be stored the page says so (on screen and in the console) and stays, with its
// button enabled for a retry; the main window never leaves for the network.
TEST_F(ShippedPages, AFailureShowsTheReportAndStays) {
    // A file where the application data folder belongs: the line cannot be written.
    fs::create_directories(data_dir_.parent_path());
    std::ofstream(data_dir_) << "in the way";
    ChildProcess* launched = launch();
    ASSERT_NE(launched, nullptr);
    ChildProcess& client = *launched;
    const auto page = client.wait_for_line(load_line("load-finished", bootstrap_url()), 0, deadline());
    ASSERT_TRUE(page) << report(client);
    const auto reported = client.wait_for_line(
        [](const std::string& line) { return line.find("未能打开线路：") != std::string::npos; }, *page, deadline());
    ASSERT_TRUE(reported) << report(client);
    EXPECT_NE(client.lines()[*reported].find("。可重新选择后重试。"), std::string::npos) << client.lines()[*reported];
    end_with(client, SIGTERM);
    for (const auto& line : client.lines()) {
        EXPECT_EQ(line.find("load-started https://"), std::string::npos) << line;
    }
}

// The line selector, opened as a user opens it (the widget's menu, "切换访问线路"), comes up with the stored
// line chosen; entering it stores that line and sends the main window there, and a line picked with the
// keyboard is stored and entered the same way. The pointer and the keyboard are the X server's (XTest);
// the menu's item is chosen once with the pointer and once with the keyboard, the two ways a user has.
TEST_F(ShippedPages, TheSelectorShowsTheStoredLineAndEntersTheChoice) {
    const std::string selector_url = bootstrap_url() + "?choose=1";
    fs::create_directories(data_dir_);
    std::ofstream(line_file(), std::ios::binary) << "cloudflare";
    auto x = XConnection::open(display_);
    ASSERT_TRUE(x) << "cannot open " << display_;
    ChildProcess* launched = launch();
    ASSERT_NE(launched, nullptr);
    ChildProcess& client = *launched;
    const auto widget_page =
        client.wait_for_line(load_line("load-finished", "wrenholm://localhost/pet-widget.html"), 0, deadline());
    ASSERT_TRUE(widget_page) << report(client);
    auto seen = client.wait_for_line(load_line("load-started", front_end_url(build_settings::main_host)), 0, deadline());
    ASSERT_TRUE(seen) << report(client);
    std::size_t from = std::max(*seen, *widget_page);

    const auto on_screen = [&](const std::function<bool(const XWindowInfo&)>& wanted) {
        return ShippedPages::on_screen(*x, client, wanted);
    };
    const auto describe_windows = [&] { return ShippedPages::describe_windows(*x, client); };

    enum class Choose { with_pointer, with_keyboard };
    // The widget's right click asks for the menu; its third item, "切换访问线路", opens the selector.
    const auto open_selector = [&](Choose how) -> std::optional<unsigned long> {
        // The main window is on screen, at the start and after every line entered.
        const auto menu = open_widget_menu(*x, client);
        if (!menu) return std::nullopt;
        // GTK stamped the menu's opening at or before this moment of the server's clock.
        const unsigned long menu_seen = x->server_time();
        if (how == Choose::with_keyboard) {
            for (const char* key : {"Down", "Down", "Down", "Return"}) x->press_key(key);
        } else {
            // Eight items of one line each share the menu's height: the third one's middle. GTK takes a
            // click stamped within half a second of the menu's opening for the opening click's own, so
            // the hand clicks once the server's clock, which stamps both, is past that.
            const int item_x = menu->x + menu->width / 2;
            const int item_y = menu->y + menu->height * 5 / 16;
            x->move_pointer(item_x, item_y);
            if (!x->wait_for_server_time_after(menu_seen + 500, deadline())) {
                ADD_FAILURE() << "the X server's clock did not move on";
                return std::nullopt;
            }
            x->click(item_x, item_y, 1);
        }
        const std::size_t asked = from;
        const auto loaded = client.wait_for_line(load_line("load-finished", selector_url), from, deadline());
        if (!loaded) {
            ADD_FAILURE() << "no selector page after the menu at " << menu->x << "," << menu->y << " ("
                          << menu->width << "x" << menu->height << "); windows:" << describe_windows();
            return std::nullopt;
        }
        from = *loaded;
        const auto selector = on_screen(with_role("line-selector"));
        if (!selector) return std::nullopt;
        // The page asks for the stored line first; its buttons wait for the answer, and it says when
        // they are there (which may be before its load has finished).
        const auto ready = client.wait_for_line(console_line_starting("line selector ready "), asked, deadline());
        if (!ready) {
            ADD_FAILURE() << "the selector never said it was ready";
            return std::nullopt;
        }
        from = std::max(from, *ready);
        x->focus(selector->id);
        return selector->id;
    };
    // The keys of a user on the page: Tab to the list, the given keys there, Tab to the enter button, Space.
    const auto choose_with_keys = [&](std::vector<std::string> keys_on_list) {
        x->press_key("Tab");
        for (const auto& key : keys_on_list) x->press_key(key);
        x->press_key("Tab");
        x->press_key("space");
    };

    // Entering what the selector shows stores the stored line again.
    ASSERT_TRUE(open_selector(Choose::with_pointer)) << "the selector did not open\n" << report(client);
    fs::remove(line_file());
    choose_with_keys({});
    seen = client.wait_for_line(load_line("load-started", front_end_url(build_settings::main_host)), from, deadline());
    ASSERT_TRUE(seen) << report(client);
    from = *seen;
    EXPECT_EQ(read_file(line_file()), "cloudflare");

    // The other line, picked with the arrow key.
    ASSERT_TRUE(open_selector(Choose::with_keyboard)) << "the selector did not open again\n" << report(client);
    choose_with_keys({"Down"});
    seen = client.wait_for_line(load_line("load-started", front_end_url(build_settings::app_host)), from, deadline());
    ASSERT_TRUE(seen) << report(client);
    EXPECT_EQ(read_file(line_file()), "edgeone");
    end_with(client, SIGTERM);
}


// The menu's "课堂侧栏" opens the shipped widget page as a side bar, window and view: the client shows
// the widget and tells the page, and the page asks for the side bar's window itself (the main page's
// own button asks the client first; this road has no main page in it).
TEST_F(ShippedPages, TheMenusSideBarItemOpensTheWidgetAsASideBar) {
    auto x = XConnection::open(display_);
    ASSERT_TRUE(x) << "cannot open " << display_;
    ChildProcess* launched = launch();
    ASSERT_NE(launched, nullptr);
    ChildProcess& client = *launched;
    ASSERT_TRUE(client.wait_for_line(load_line("load-finished", "wrenholm://localhost/pet-widget.html"), 0, deadline()))
        << report(client);
    // The bootstrap page shows the main window again when it enters the line, which hides the widget: the
    // main window is closed once it has left for the front end, as a user closes it once it is there.
    ASSERT_TRUE(client.wait_for_line(load_line("load-started", front_end_url(build_settings::app_host)), 0, deadline()))
        << report(client);
    ASSERT_TRUE(open_widget_menu(*x, client)) << report(client);
    // The second of the eight items, with the keyboard a menu has.
    for (const char* key : {"Down", "Down", "Return"}) x->press_key(key);

    // The side bar is 280 logical pixels wide and as tall as the work area (the whole screen here).
    const auto screen = x->screen_size();
    std::string seen;
    const auto side_bar = [&] {
        const auto mini = on_screen(*x, client, with_role("mini"));
        seen = mini ? geometry_text(*mini) : "(none)";
        return mini && mini->width == 280 && mini->height == screen.second;
    };
    EXPECT_TRUE(x->wait_until(side_bar, deadline())) << "the widget is " << seen << describe_windows(*x, client);
    end_with(client, SIGTERM);
}

}  // namespace
}  // namespace wrenholm::program_test
