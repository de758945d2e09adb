// Rules of the web view that every desktop shares, on the simulated desktop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/platform_sim.h"

namespace wrenholm {
namespace {

class WebViewRules : public ::testing::Test {
protected:
    std::shared_ptr<Window> open(const std::string& label, bool visible) {
        WindowSpec spec;
        spec.label = label;
        spec.url = label + ".html";
        spec.visible = visible;
        spec.on_navigation = [this](const std::string& url) {
            asked.push_back(url);
            return true;
        };
        auto window = sim.desktop.create_window(spec);
        EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
        return window ? *window : nullptr;
    }
    void settle() { sim.loop.run_until_idle(); }

    PlatformSim sim;
    std::vector<std::string> asked;
};

// A file dropped on a window reaches its view as a load of that file: the front end stays, whatever the
// window's own navigation handler would allow, and no new window opens it in the view either.
TEST_F(WebViewRules, ADroppedFileNeverReplacesThePage) {
    auto main = open("main", true);
    settle();
    const std::string page = main->webview().url();
    ASSERT_FALSE(page.empty());
    asked.clear();
    for (const std::string file : {"file:///home/teacher/lesson.pdf", "FILE:///C:/Users/t/a.html", "file://server/share/a.txt"}) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(sim.desktop.navigate("main", file));
        EXPECT_FALSE(main->webview().report_new_window(file));
        EXPECT_EQ(main->webview().url(), page);
    }
    EXPECT_TRUE(asked.empty()) << "the handler is not asked about a local file";
    EXPECT_TRUE(sim.desktop.navigate("main", "https://classroom.example/lesson"));
    EXPECT_EQ(asked, std::vector<std::string>{"https://classroom.example/lesson"});
    EXPECT_FALSE(WebView::is_local_file("https://classroom.example/file:///x"));
    EXPECT_FALSE(WebView::is_local_file("not a url"));
}

// The keyboard goes to the page whenever its window gains the focus: shown and brought forward, or
// clicked; never for a hidden window, whose focus is dropped.
TEST_F(WebViewRules, AWindowThatGainsTheFocusHandsTheKeyboardToItsPage) {
    auto main = open("main", false);
    auto other = open("other", true);
    settle();
    auto& view = dynamic_cast<WindowSim&>(*main).sim_webview();
    sim.desktop.user_focus("main");
    EXPECT_EQ(view.keyboard_taken(), 0);
    sim.desktop.user_focus("other");
    ASSERT_TRUE(main->set_focus().has_value());
    settle();
    EXPECT_EQ(view.keyboard_taken(), 1);
    sim.desktop.user_focus("other");
    EXPECT_EQ(view.keyboard_taken(), 1);
    sim.desktop.user_focus("main");
    EXPECT_EQ(view.keyboard_taken(), 2);
}

}  // namespace
}  // namespace wrenholm
