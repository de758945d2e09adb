// The program from start to end, as a user starts it: wrenholm-smoke-client (the real program with the
// test front end of tests/fixtures/smoke-frontend) in a home and XDG folders of its own, on a display
// (its own Xvfb when DISPLAY is unset) and a private session bus. What the test knows it learns from
// outside: the load trace and the pages' console lines (WRENHOLM_REPORT_LOAD=1; WebKitGTK 2.50 writes
// the console lines on standard error, whatever its setting's name says, so the test reads both
// streams as one), the files the program writes, its windows on the X server, its exit codes.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "build_settings.h"
#include "program/child_process.h"
#include "program/program_fixture.h"
#include "program/x_windows.h"

namespace wrenholm::program_test {
namespace {

class ProgramSmoke : public ProgramTest {
protected:
    ChildProcess* launch() { return ProgramTest::launch(WRENHOLM_SMOKE_CLIENT); }
};

TEST_F(ProgramSmoke, StartsHandsOverLaterLaunchesAndEndsOnSigterm) {
    ChildProcess* launched = launch();
    ASSERT_NE(launched, nullptr);
    ChildProcess& first = *launched;

    // The main window starts on the bootstrap page of the local app origin.
    const auto started = first.wait_for_line(load_line("load-started", bootstrap_url()), 0, deadline());
    ASSERT_TRUE(started) << report(first);
    const auto finished = first.wait_for_line(load_line("load-finished", bootstrap_url()), *started, deadline());
    ASSERT_TRUE(finished) << report(first);

    // The page's calls: the line commands pass the access check, overlay_status does not.
    const auto line_read = first.wait_for_line(page_step("get_client_line"), 0, deadline());
    ASSERT_TRUE(line_read) << report(first);
    EXPECT_EQ(console_message(first.lines()[*line_read]), "smoke get_client_line ok edgeone");
    const auto refused = first.wait_for_line(page_step("refused"), *line_read, deadline());
    ASSERT_TRUE(refused) << report(first);
    EXPECT_EQ(console_message(first.lines()[*refused]), "smoke refused ok Command overlay_status not allowed by ACL");
    const auto selected = first.wait_for_line(page_step("select_client_line"), *refused, deadline());
    ASSERT_TRUE(selected) << report(first);
    EXPECT_EQ(console_message(first.lines()[*selected]), "smoke select_client_line ok null");

    // select_client_line stored the line and sent the main window to its online front end.
    const auto online = first.wait_for_line(load_line("load-started", app_url()), *finished, deadline());
    ASSERT_TRUE(online) << report(first);
    EXPECT_EQ(read_file(data_dir_ / "client-line.txt"), "edgeone");

    // "mini" and "picker" were built with their pages, hidden: each page says what it sees.
    for (const std::string page : {"/pet-widget.html", "/native/picker.html"}) {
        EXPECT_TRUE(first.wait_for_line(load_line("load-finished", "wrenholm://localhost" + page), 0, deadline()))
            << page << "\n" << report(first);
        const auto seen = first.wait_for_line(console_line_starting("smoke page " + page + " "), 0, deadline());
        ASSERT_TRUE(seen) << page << "\n" << report(first);
        EXPECT_EQ(console_message(first.lines()[*seen]), "smoke page " + page + " hidden");
    }

    // On the X server the main window is the program's only window on screen. GTK makes the native
    // window of a hidden one only when it is first shown, so "mini" and "picker" may have none yet; a
    // picker window that exists must be unmapped.
    auto x = XConnection::open(display_);
    ASSERT_TRUE(x) << "cannot open the display " << display_;
    std::vector<XWindowInfo> windows;
    const auto main_shown = [&] {
        windows = x->windows_of(first.pid());
        std::size_t main_viewable = 0;
        for (const auto& window : windows) {
            if (window.title == kMainTitle && window.viewable) ++main_viewable;
        }
        return main_viewable == 1;
    };
    ASSERT_TRUE(x->wait_until(main_shown, deadline())) << "no viewable window \"" << kMainTitle << "\"";
    unsigned long main_window = 0;
    for (const auto& window : windows) {
        if (window.title == kMainTitle && window.viewable) {
            main_window = window.id;
        } else {
            EXPECT_FALSE(window.viewable) << "window \"" << window.title << "\" (" << window.wm_class << ") is on screen";
        }
        if (window.title == kPickerTitle) {
            EXPECT_FALSE(window.viewable);
        }
    }

    // The main window is sized to the screen and centred on it.
    const std::string place = main_window_place(x->screen_size());
    std::string main_seen;
    const auto main_placed = [&] {
        for (const auto& window : x->windows_of(first.pid())) {
            if (window.id == main_window) main_seen = geometry_text(window);
        }
        return main_seen == place;
    };
    EXPECT_TRUE(x->wait_until(main_placed, deadline())) << "the main window is at " << main_seen << ", not " << place;

    // A later launch hands over to the running client and ends with 0; the first one goes on answering.
    {
        ChildProcess* launched_again = launch();
        ASSERT_NE(launched_again, nullptr);
        ChildProcess& second = *launched_again;
        const auto status = second.wait(deadline());
        ASSERT_TRUE(status) << "the second launch did not end\n" << report(second);
        ASSERT_TRUE(second.read_to_end(deadline()));
        EXPECT_EQ(describe_status(*status), "exit code 0") << report(second);
        const auto page_load = [](const std::string& line) { return line.rfind("load-", 0) == 0; };
        EXPECT_FALSE(second.wait_for_line(page_load, 0, Clock::now()))
            << "the second launch opened pages\n" << report(second);
    }
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(x->ping(main_window, deadline())) << "the first client does not answer after the hand-over";
    EXPECT_TRUE(main_shown());

    // A picture of the screen, for a person to look at, once the online front end's load has ended
    // (its start page comes from the embedded test front end, network or not).
    const auto online_settled = [url = app_url()](const std::string& line) {
        return load_line("load-finished", url)(line) || load_line("load-failed", url)(line);
    };
    EXPECT_TRUE(first.wait_for_line(online_settled, *online, deadline())) << report(first);
    screenshot("smoke-screenshot.png");

    // SIGTERM ends the client as "quit" does: exit code 0, its WebKit processes gone with it (they
    // hold its standard output until they end).
    first.signal(SIGTERM);
    const auto status = first.wait(deadline());
    ASSERT_TRUE(status) << "the client did not end on SIGTERM\n" << report(first);
    EXPECT_EQ(describe_status(*status), "exit code 0") << report(first);
    ASSERT_TRUE(first.read_to_end(deadline())) << "the client's helper processes did not end";

    // The whole trace keeps the form that tools parse. The online front end was loaded once: WebKit's
    // error page for its failure, which commits under the same address, is no load of it, and a failed
    // load is never reported finished.
    const std::regex form("load-(started|finished|failed) [^ ]+ [0-9]+");
    for (const auto& line : first.lines()) {
        if (line.rfind("load-", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, form)) << line;
        }
    }
    const auto count = [&](const std::string& event) {
        return std::ranges::count_if(first.lines(), load_line(event, app_url()));
    };
    EXPECT_EQ(count("load-started"), 1) << report(first);
    EXPECT_EQ(count("load-finished") + count("load-failed"), 1) << report(first);
}

}  // namespace
}  // namespace wrenholm::program_test
