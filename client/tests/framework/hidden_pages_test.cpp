// The start-up order of the hidden local pages, on the simulated desktop with its virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "framework/hidden_pages.h"
#include "platform/sim/platform_sim.h"

namespace wrenholm {
namespace {

using std::chrono::milliseconds;

class HiddenPages : public ::testing::Test {
protected:
    std::shared_ptr<Window> open(const std::string& label, bool visible, std::string url = {}) {
        WindowSpec spec;
        spec.label = label;
        spec.url = url.empty() ? label + ".html" : url;
        spec.url_is_external = url.starts_with("https://");
        spec.visible = visible;
        auto window = desktop.create_window(spec);
        EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
        return window ? *window : nullptr;
    }
    std::string page(const std::string& label) const { return std::string(DesktopSim::kLocalOrigin) + "/" + label + ".html"; }
    void settle() { sim.loop.run_until_idle(); }

    PlatformSim sim;
    DesktopSim desktop{sim.loop, sim.recorder, true};
};

TEST_F(HiddenPages, WaitForTheFirstPageOnScreenOfAnotherOrigin) {
    auto widget = open("widget", false);
    auto picker = open("picker", false);
    settle();
    EXPECT_EQ(widget->webview().url(), "");
    desktop.stall_loads("main");
    auto main = open("main", true, "https://classroom.example/");
    settle();
    EXPECT_EQ(widget->webview().url(), "") << "the main page has not finished";
    desktop.finish_load("main");
    settle();
    EXPECT_EQ(widget->webview().url(), page("widget"));
    EXPECT_EQ(picker->webview().url(), page("picker"));
    // Released once: a later hidden window loads at once.
    auto later = open("later", false);
    settle();
    EXPECT_EQ(later->webview().url(), page("later"));
}

// A local page (the bootstrap page) only hands the window on: the held pages wait a second for the
// next load to start, and then for that load.
TEST_F(HiddenPages, AfterALocalPageTheyWaitASecondForTheNextLoadAndThenForIt) {
    auto widget = open("widget", false);
    auto main = open("main", true);
    settle();
    EXPECT_EQ(main->webview().url(), page("main"));
    sim.loop.advance(HiddenLocalPages::kHandOverWait - milliseconds(1));
    settle();
    EXPECT_EQ(widget->webview().url(), "");

    desktop.stall_loads("main");
    ASSERT_TRUE(desktop.navigate("main", "https://classroom.example/"));
    sim.loop.advance(milliseconds(2000));
    settle();
    EXPECT_EQ(widget->webview().url(), "") << "the page handed on to has not finished";
    desktop.finish_load("main");
    settle();
    EXPECT_EQ(widget->webview().url(), page("widget"));
}

TEST_F(HiddenPages, ALocalPageThatHandsNothingOnReleasesThemAfterASecond) {
    auto widget = open("widget", false);
    auto main = open("main", true);
    settle();
    sim.loop.advance(HiddenLocalPages::kHandOverWait);
    settle();
    EXPECT_EQ(widget->webview().url(), page("widget"));
}

TEST_F(HiddenPages, AMainPageThatNeverFinishesHoldsThemFifteenSecondsAtMost) {
    auto widget = open("widget", false);
    desktop.stall_loads("main");
    auto main = open("main", true, "https://classroom.example/");
    settle();
    sim.loop.advance(HiddenLocalPages::kHiddenPagesWait - milliseconds(1));
    settle();
    EXPECT_EQ(widget->webview().url(), "");
    sim.loop.advance(milliseconds(1));
    settle();
    EXPECT_EQ(widget->webview().url(), page("widget"));
}

TEST_F(HiddenPages, AFailedMainPageReleasesThem) {
    auto widget = open("widget", false);
    desktop.stall_loads("main");
    auto main = open("main", true, "https://classroom.example/");
    settle();
    desktop.fail_load("main");
    settle();
    EXPECT_EQ(widget->webview().url(), page("widget"));
}

TEST_F(HiddenPages, AWindowShownOrFocusedLoadsItsPageAtOnceAndANavigationReplacesIt) {
    auto shown = open("shown", false);
    auto focused = open("focused", false);
    auto navigated = open("navigated", false);
    settle();
    ASSERT_TRUE(shown->show().has_value());
    ASSERT_TRUE(focused->set_focus().has_value());
    const std::string elsewhere = page("elsewhere");
    ASSERT_TRUE(navigated->webview().navigate(elsewhere).has_value());
    ASSERT_TRUE(navigated->show().has_value());
    settle();
    EXPECT_EQ(shown->webview().url(), page("shown"));
    EXPECT_EQ(focused->webview().url(), page("focused"));
    EXPECT_EQ(navigated->webview().url(), elsewhere);
    // The main page's release later brings back nothing that was replaced.
    auto main = open("main", true, "https://classroom.example/");
    settle();
    EXPECT_EQ(navigated->webview().url(), elsewhere);
}

TEST_F(HiddenPages, WindowsOnScreenOrOnOtherOriginsAreNeverHeld) {
    auto external = open("external", false, "https://classroom.example/hidden");
    settle();
    EXPECT_EQ(external->webview().url(), "https://classroom.example/hidden");
}

}  // namespace
}  // namespace wrenholm
