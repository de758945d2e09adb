#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion_fixture.h"
#include "companions/main_window_events.h"
#include "companions/pet_widget_window.h"
#include "shell/widget_state.h"

namespace wrenholm {
namespace {

using testing::CompanionFixture;
using testing::monitor;
using Strings = std::vector<std::string>;

WindowEvent event(WindowEventKind kind) {
    WindowEvent result{};
    result.kind = kind;
    return result;
}

struct WindowCase {
    const char* name;
    std::string caller;
    std::string mode;
    bool with_mini;
    std::string answer;
    Strings log;
    std::uint8_t stored_mode;  // starting from 0
    friend void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }
};

class PetWidgetWindowTable : public CompanionFixture, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(PetWidgetWindowTable, ChecksCallerWindowAndModeThenSizesAndShows) {
    const WindowCase& c = GetParam();
    start_companions({.with_mini = c.with_mini});
    const Result<void> result = pet_widget_window(*app, c.caller, c.mode);
    EXPECT_EQ(result ? "null" : "error: " + result.error().message, c.answer);
    EXPECT_EQ(sim().log(), c.log);
    EXPECT_EQ(widget->mode.load(), c.stored_mode);
}

const std::string kRefusedCaller = "error: 浮窗调用来源无效";
const Strings kNothing = {};

INSTANTIATE_TEST_SUITE_P(
    CallerModeWindow, PetWidgetWindowTable,
    ::testing::Values(
        WindowCase{"WidgetCompact", "mini", "compact", true, "null",
                   {"mini.set_size 100x100", "mini.set_always_on_top true", "mini.show"}, 0},
        WindowCase{"WidgetConfirmation", "mini", "confirmation", true, "null",
                   {"mini.set_size 300x360", "mini.set_always_on_top true", "mini.show"}, 2},
        WindowCase{"WidgetSidebar", "mini", "sidebar", true, "null",
                   {"mini.set_size 280x1040", "mini.set_always_on_top true", "mini.show"}, 1},
        WindowCase{"WidgetHidden", "mini", "hidden", true, "null", {"mini.hide"}, 0},
        WindowCase{"WidgetUnknownMode", "mini", "Compact", true, "error: 浮窗模式无效", kNothing, 0},
        WindowCase{"MainSidebar", "main", "sidebar", true, "null",
                   {"mini.set_size 280x1040", "mini.set_always_on_top true", "mini.show",
                    "mini.webview.eval window.__petWidgetExpand?.()"},
                   1},
        WindowCase{"MainCompact", "main", "compact", true, kRefusedCaller, kNothing, 0},
        WindowCase{"MainConfirmation", "main", "confirmation", true, kRefusedCaller, kNothing, 0},
        WindowCase{"MainHidden", "main", "hidden", true, kRefusedCaller, kNothing, 0},
        WindowCase{"PickerSidebar", "picker", "sidebar", true, kRefusedCaller, kNothing, 0},
        WindowCase{"WidgetCompactNoWidget", "mini", "compact", false, "error: 浮窗已关闭", kNothing, 0},
        WindowCase{"UnknownModeNoWidget", "mini", "bogus", false, "error: 浮窗已关闭", kNothing, 0},
        WindowCase{"MainSidebarNoWidget", "main", "sidebar", false, "error: 浮窗已关闭", kNothing, 0},
        WindowCase{"MainCompactNoWidget", "main", "compact", false, kRefusedCaller, kNothing, 0}),
    [](const ::testing::TestParamInfo<WindowCase>& row) { return std::string(row.param.name); });

TEST_F(CompanionFixture, PetWidgetWindowTakesItsModeAsText) {
    start_companions();
    EXPECT_EQ(call("pet_widget_window", R"({"mode":1})"),
              "error: invalid args `mode` for command `pet_widget_window`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(call("pet_widget_window", R"({"mode":"compact"})", "nowhere"),
              "error: current webview is not a WebviewWindow");
    EXPECT_TRUE(sim().log().empty());
    EXPECT_EQ(call("pet_widget_window", R"({"mode":"compact"})", "mini"), "null");
    EXPECT_EQ(call("pet_widget_window", R"({"mode":"sidebar"})", "main"), "null");
    EXPECT_EQ(widget->mode.load(), kWidgetModeSidebar);
}

TEST_F(CompanionFixture, HiddenAfterSidebarKeepsTheModeSoFocusLeavesTheWidget) {
    start_companions();
    ASSERT_EQ(call("pet_widget_window", R"({"mode":"sidebar"})"), "null");
    ASSERT_EQ(call("pet_widget_window", R"({"mode":"hidden"})"), "null");
    EXPECT_EQ(widget->mode.load(), kWidgetModeSidebar);
    ASSERT_TRUE(window("mini").show());
    sim().clear_log();
    EXPECT_FALSE(on_main_window_event(*app, app->window("mini"), app->window("main"), event(WindowEventKind::Focused)));
    EXPECT_TRUE(sim().log().empty());
    EXPECT_TRUE(window("mini").visible());
}

TEST_F(CompanionFixture, AFailingWindowOperationAnswersItsTextAndTheModeStays) {
    struct Case {
        std::string failing;
        Strings log;
    };
    const std::vector<Case> cases = {
        {"mini.current_monitor", {}},
        {"mini.scale_factor", {}},
        {"mini.set_size", {"mini.set_size 300x360 [failed]"}},
        {"mini.set_always_on_top", {"mini.set_size 300x360", "mini.set_always_on_top true [failed]"}},
        {"mini.show", {"mini.set_size 300x360", "mini.set_always_on_top true", "mini.show [failed]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        start_companions();
        sim().fail(c.failing, "window system gone");
        EXPECT_EQ(call("pet_widget_window", R"({"mode":"confirmation"})"), "error: window system gone");
        EXPECT_EQ(widget->mode.load(), kWidgetModeConfirmation);
        EXPECT_EQ(sim().log(), c.log);
        sim().heal(c.failing);
    }
}

TEST_F(CompanionFixture, ASidebarThatCannotBeFittedAnswersTheFitError) {
    start_companions();
    sim().fail("mini.set_size", "no room");
    EXPECT_EQ(call("pet_widget_window", R"({"mode":"sidebar"})"), "error: no room");
    EXPECT_EQ(widget->mode.load(), kWidgetModeSidebar);
}

TEST_F(CompanionFixture, SizesAreClampedToTheWidgetsMonitorInLogicalPixels) {
    start_companions();
    // 800 × 600 physical at scale 2: 400 × 300 logical.
    sim().desktop.set_monitors({monitor("HIDPI", {{0, 0}, {800, 600}}, 2.0)});
    EXPECT_EQ(call("pet_widget_window", R"({"mode":"confirmation"})"), "null");
    EXPECT_EQ(window("mini").size(), (PhysicalSize{600, 600}));  // 300 × 300 logical
    EXPECT_EQ(call("pet_widget_window", R"({"mode":"compact"})"), "null");
    EXPECT_EQ(window("mini").size(), (PhysicalSize{200, 200}));  // 100 × 100 logical
}

TEST_F(CompanionFixture, WithoutAMonitorTheRequestedSizeIsApplied) {
    start_companions();
    ASSERT_TRUE(window("mini").set_position({5000, 5000}));
    sim().clear_log();
    EXPECT_EQ(call("pet_widget_window", R"({"mode":"confirmation"})"), "null");
    EXPECT_EQ(sim().log().front(), "mini.set_size 300x360");
}

TEST(ClampSizeToMonitor, LimitsEachAxisToTheWorkAreaInLogicalPixels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        PhysicalSize work_area;
        double scale;
        LogicalSize requested;
        LogicalSize expected;
    };
    const std::vector<Case> cases = {
        {{800, 600}, 2.0, {300, 360}, {300, 300}},
        {{800, 600}, 2.0, {100, 100}, {100, 100}},
        {{1920, 1040}, 1.0, {300, 360}, {300, 360}},
        {{250, 90}, 1.0, {300, 360}, {250, 90}},
        {{1000, 1000}, 1.25, {900, 790}, {800, 790}},
        {{800, 600}, 0.0, {300, 360}, {300, 360}},  // infinite limit
        {{0, 0}, 0.0, {300, 360}, {300, 360}},      // limit not a number
        {{0, 0}, 1.0, {300, 360}, {0, 0}},
    };
    for (const Case& c : cases) {
        Monitor monitor;
        monitor.work_area = {{0, 0}, c.work_area};
        monitor.scale_factor = c.scale;
        const LogicalSize clamped = clamp_size_to_monitor(c.requested, monitor);
        EXPECT_EQ(clamped, c.expected) << c.work_area.width << "x" << c.work_area.height << " @" << c.scale;
    }
    Monitor nan_scale;
    nan_scale.work_area = {{0, 0}, {800, 600}};
    nan_scale.scale_factor = nan;
    EXPECT_EQ(clamp_size_to_monitor({300, 360}, nan_scale), (LogicalSize{300, 360}));
}

TEST(LogicalToPhysical, RoundsHalfAwayFromZeroIntoTheUnsignedRange) {
    EXPECT_EQ(logical_to_physical({280, 100}, 1.25), (PhysicalSize{350, 125}));
    EXPECT_EQ(logical_to_physical({300, 100}, 1.5), (PhysicalSize{450, 150}));
    EXPECT_EQ(logical_to_physical({1, 3}, 1.5), (PhysicalSize{2, 5}));  // 1.5 and 4.5 round up
    EXPECT_EQ(logical_to_physical({1e12, -5}, 1.0), (PhysicalSize{4294967295u, 0}));
}

TEST_F(CompanionFixture, TheSidebarIsRoundedToWholePixelsOnAScaledMonitor) {
    struct Case {
        double scale;
        PhysicalRect work_area;
        PhysicalSize expected;
    };
    const std::vector<Case> cases = {
        {1.25, {{0, 0}, {1920, 1040}}, {350, 1040}},
        {1.75, {{0, 0}, {2560, 1400}}, {490, 1400}},
        {1.3, {{0, 40}, {1920, 1000}}, {364, 1000}},
        {1.0, {{0, 0}, {200, 700}}, {200, 700}},  // capped at the work-area width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        start_companions();
        sim().desktop.set_monitors({monitor("M", c.work_area, c.scale)});
        EXPECT_EQ(call("pet_widget_window", R"({"mode":"sidebar"})"), "null");
        EXPECT_EQ(window("mini").size(), c.expected);
        EXPECT_EQ(window("mini").position().y, c.work_area.position.y);
    }
}

// The main window's events.

TEST_F(CompanionFixture, ClosingTheMainWindowHidesItAndShowsTheWidget) {
    start_companions();
    ASSERT_TRUE(window("mini").set_position({5000, 10}));  // off screen: kept on screen before it is shown
    sim().clear_log();
    EXPECT_TRUE(on_main_window_event(*app, app->window("mini"), app->window("main"), event(WindowEventKind::CloseRequested)));
    EXPECT_EQ(sim().log(), (Strings{"main.hide", "mini.set_position 1820,10", "mini.webview.eval window.__petWidgetVisible?.()",
                                  "mini.show"}));
}

TEST_F(CompanionFixture, FocusOfTheMainWindowHidesOnlyACompactWidget) {
    for (const std::optional<std::uint8_t> mode : {std::optional<std::uint8_t>(), std::optional<std::uint8_t>(0),
                                                   std::optional<std::uint8_t>(1), std::optional<std::uint8_t>(2)}) {
        SCOPED_TRACE(mode ? std::to_string(*mode) : "none");
        start_companions({.widget_mode = mode});
        on_main_window_event(*app, app->window("mini"), app->window("main"), event(WindowEventKind::Focused));
        EXPECT_EQ(sim().log(), (!mode || *mode == 0) ? Strings{"mini.hide"} : Strings{});
    }
}

TEST_F(CompanionFixture, AMinimisedMainWindowGivesWayToTheWidgetAfterTheCheckDelay) {
    start_companions();
    on_main_window_event(*app, app->window("mini"), app->window("main"), event(WindowEventKind::Unfocused));
    sim().loop.advance(std::chrono::milliseconds(199));
    EXPECT_TRUE(sim().log().empty());
    sim().loop.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(sim().log().empty());  // not minimised: nothing happens

    on_main_window_event(*app, app->window("mini"), app->window("main"), event(WindowEventKind::Unfocused));
    sim().desktop.user_minimize("main");
    sim().clear_log();
    sim().loop.advance(kMinimizeCheckDelay);
    EXPECT_EQ(sim().log(), (Strings{"main.hide", "mini.webview.eval window.__petWidgetVisible?.()", "mini.show"}));
}

}  // namespace
}  // namespace wrenholm
