// Start-up order of the web views on a desktop of its own (the shared testbed's first page loaded long
// ago): hidden windows on local pages wait for the first page on screen and share one web process.

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtk/gtk_testbed.h"
#include "platform/gtk/desktop_gtk.h"

namespace wrenholm::gtk_test {
namespace {

// The web processes that this test program has started and that still run.
std::set<int> web_processes() {
    std::set<int> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        const std::string command = line.substr(open + 1, close - open - 1);
        int parent = 0;
        char state = 0;
        std::istringstream rest(line.substr(close + 2));
        rest >> state >> parent;
        if (parent == getpid() && command.starts_with("WebKitWebProces") && state != 'Z') {
            found.insert(std::stoi(name));
        }
    }
    closedir(proc);
    return found;
}

class HiddenLocalPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        DesktopHooks hooks;
        hooks.serve_local = [this](const std::string& path) {
            served_.insert(path);
            order_.push_back(path);
            // A page that hands its window on, as the bootstrap page does once it knows where to.
            if (path == "/hand-over.html") {
                return html_page("<script>setTimeout(() => location.replace('next.html'), 100);</script>");
            }
            return html_page("<p>" + path + "</p>");
        };
        desktop_->install_hooks(std::move(hooks));
    }

    std::shared_ptr<Window> open(const std::string& label, bool visible) {
        WindowSpec spec = test_window(label, label + ".html");
        spec.visible = visible;
        auto window = desktop_->create_window(spec);
        EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
        return window ? *window : nullptr;
    }

    [[nodiscard]] std::string page_of(const std::string& label) const {
        return desktop_->local_origin() + "/" + label + ".html";
    }

    std::set<std::string> served_;
    std::vector<std::string> order_;  // the paths served, in order
    std::unique_ptr<DesktopGtk> desktop_ = std::make_unique<DesktopGtk>(testbed().loop, DesktopGtkOptions{});
};

TEST_F(HiddenLocalPagesTest, WaitForTheFirstPageOnScreenAndShareOneWebProcess) {
    const std::set<int> before = web_processes();
    auto widget = open("held-widget", false);
    auto picker = open("held-picker", false);
    ASSERT_TRUE(widget && picker);
    pump_pending();
    EXPECT_EQ(widget->webview().url(), "");
    EXPECT_EQ(picker->webview().url(), "");

    auto main = open("first-on-screen", true);
    ASSERT_TRUE(main);
    ASSERT_TRUE(pump_until([&] {
        return widget->webview().url() == page_of("held-widget") && picker->webview().url() == page_of("held-picker");
    })) << widget->webview().url() << " " << picker->webview().url();
    EXPECT_EQ(main->webview().url(), page_of("first-on-screen"));
    // Served by this desktop's own origin: a related view keeps its context.
    EXPECT_TRUE(pump_until([&] { return served_.contains("/held-picker.html") && served_.contains("/held-widget.html"); }));

    // One web process for the window on screen, one for both hidden ones.
    std::set<int> started;
    for (int pid : web_processes()) {
        if (!before.contains(pid)) started.insert(pid);
    }
    EXPECT_EQ(started.size(), 2u);
}

TEST_F(HiddenLocalPagesTest, AWindowShownLoadsItsPageAtOnce) {
    auto held = open("shown-early", false);
    ASSERT_TRUE(held);
    pump_pending();
    EXPECT_EQ(held->webview().url(), "");
    ASSERT_TRUE(held->show().has_value());
    EXPECT_TRUE(pump_until([&] { return held->webview().url() == page_of("shown-early"); }))
        << held->webview().url();
}

// A local page that hands the window on is not the page the user waits for: the held pages come after
// the page it goes to.
TEST_F(HiddenLocalPagesTest, AHandOverPageLetsTheHeldOnesWaitForThePageItGoesTo) {
    auto widget = open("held-after-hand-over", false);
    ASSERT_TRUE(widget);
    auto main = open("hand-over", true);
    ASSERT_TRUE(main);
    ASSERT_TRUE(pump_until([&] { return served_.contains("/held-after-hand-over.html"); })) << widget->webview().url();
    EXPECT_EQ(main->webview().url(), page_of("next"));
    const std::vector<std::string> expected{"/hand-over.html", "/next.html", "/held-after-hand-over.html"};
    EXPECT_EQ(order_, expected);
}

// A page the core asks for replaces the one held back, which never comes after it.
TEST_F(HiddenLocalPagesTest, ANavigationReplacesTheHeldPage) {
    auto held = open("navigated", false);
    ASSERT_TRUE(held);
    const std::string elsewhere = desktop_->local_origin() + "/elsewhere.html";
    ASSERT_TRUE(held->webview().navigate(elsewhere).has_value());
    ASSERT_TRUE(held->show().has_value());
    EXPECT_TRUE(pump_until([&] { return held->webview().url() == elsewhere; })) << held->webview().url();
    pump_pending();
    EXPECT_EQ(held->webview().url(), elsewhere);
}

}  // namespace
}  // namespace wrenholm::gtk_test
