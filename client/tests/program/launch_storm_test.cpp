// Many launches at the same moment, as when a user double-clicks the icon again and again while the
// client starts: one of them becomes the client, every other hands its arguments over and ends
// with 0, and the runtime folder holds afterwards only what the running client keeps there.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "program/child_process.h"
#include "program/program_fixture.h"
#include "program/x_windows.h"
#include "build_hosts.h"

namespace wrenholm::program_test {
namespace {

constexpr std::size_t kLaunches = 20;
// The launches start together and share the machine's cores until one holds the start-up lock, so the
// storm takes about as long as twenty starts one after another: twenty sanitized launches on one loaded
// core computed for up to two minutes before the first of them went on. Each wait still ends at its
// launch's own event.
constexpr std::chrono::minutes kStormTimeout{10};

class LaunchStorm : public ProgramTest {};

TEST_F(LaunchStorm, OneClientRunsAndEveryOtherLaunchHandsOverAndEnds) {
    // Started back to back, before any of them has got far: the start-up lock and the single-instance
    // claim decide, not the order.
    std::vector<ChildProcess*> launches;
    for (std::size_t i = 0; i < kLaunches; ++i) {
        ChildProcess* launched = launch(WRENHOLM_SMOKE_CLIENT);
        ASSERT_NE(launched, nullptr);
        launches.push_back(launched);
    }

    // The client is the launch that loads its start page. A launch that hands over opens no page, and
    // its output ends with it (the client's WebKit processes hold only the client's own output).
    std::vector<ChildProcess*> clients;
    std::vector<ChildProcess*> handed_over;
    const auto settled_by = Clock::now() + kStormTimeout;
    for (ChildProcess* launched : launches) {
        if (launched->wait_for_line(load_line("load-started", bootstrap_url()), 0, settled_by)) {
            clients.push_back(launched);
        } else {
            ASSERT_TRUE(launched->output_ended()) << "a launch neither started nor ended\n" << report(*launched);
            handed_over.push_back(launched);
        }
    }
    ASSERT_EQ(clients.size(), 1u);
    ChildProcess& client = *clients.front();
    for (ChildProcess* launched : handed_over) {
        const auto status = launched->wait(deadline());
        ASSERT_TRUE(status) << "a launch that handed over did not end\n" << report(*launched);
        EXPECT_EQ(describe_status(*status), "exit code 0") << report(*launched);
    }
    EXPECT_TRUE(client.running()) << report(client);

    // One main window on the display, and it answers.
    auto x = XConnection::open(display_);
    ASSERT_TRUE(x) << "cannot open the display " << display_;
    std::vector<XWindowInfo> windows;
    const auto one_main_window = [&] {
        windows = x->windows_of(client.pid());
        return std::ranges::count_if(windows, [](const XWindowInfo& w) { return w.title == kMainTitle && w.viewable; }) == 1;
    };
    ASSERT_TRUE(x->wait_until(one_main_window, deadline())) << report(client);
    for (ChildProcess* launched : handed_over) EXPECT_TRUE(x->windows_of(launched->pid()).empty());
    for (const auto& window : windows) {
        if (window.title == kMainTitle && window.viewable) {
            EXPECT_TRUE(x->ping(window.id, deadline()));
        }
    }

    // What the client keeps: its single-instance socket and the two lock files (the start-up lock
    // and the single-instance claim's), and the folder of its tray icon once the tray is up. Lock
    // files stay on purpose: removing one while another launch waits on it would let a third lock a
    // new file of the same name. Nothing else, in particular nothing that a launch which ended made.
    const fs::path runtime = root_.path() / "runtime";
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(runtime)) left.insert(entry.path().filename().string());
    std::error_code error;
    if (left.erase("wrenholm-tray") > 0) {
        std::size_t icons = 0;
        for (const auto& entry : fs::directory_iterator(runtime / "wrenholm-tray", error)) {
            ++icons;
            EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
        }
        EXPECT_LE(icons, 1u) << "only the running client has a tray icon";
    }
    const std::set<std::string> kept{(testing::app_id() + "-si.lock"), (testing::app_id() + "-si.sock"),
                                     (testing::app_id() + ".online.startup.lock")};
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(fs::is_socket(runtime / (testing::app_id() + "-si.sock"), error));
}

}  // namespace
}  // namespace wrenholm::program_test
