#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/widget_position.h"
#include "shell_fixture.h"

namespace wrenholm {

// Readable failure messages for the geometry types.
void PrintTo(const PhysicalPosition& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }

namespace {

using namespace std::chrono_literals;
using testing::ShellFixture;
using testing::monitor;
using Strings = std::vector<std::string>;

constexpr PhysicalRect kLeft{{0, 0}, {1920, 1040}};
constexpr PhysicalRect kRight{{1920, 0}, {1920, 1040}};

TEST(DefaultPosition, IsFlushRightAndCentredByTheScaledMargin) {
    const struct {
        PhysicalRect area;
        double scale;
        PhysicalPosition expected;
    } cases[] = {
        {kLeft, 1.0, {1820, 470}},
        {kLeft, 1.5, {1770, 445}},
        {kLeft, 1.25, {1795, 457}},
        {kRight, 1.0, {3740, 470}},
        {{{-1280, 56}, {1280, 984}}, 1.0, {-100, 498}},
        {{{0, 0}, {80, 50}}, 1.0, {-20, -25}},  // smaller than the margin: truncation toward zero
        {kLeft, std::nan(""), {1920, 520}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_position_in(c.area, c.scale), c.expected) << c.scale;
    }
}

TEST(ClampToBestMonitor, MovesIntoTheAreaOverlappedMost) {
    const std::vector<PhysicalRect> two = {kLeft, kRight};
    const PhysicalRect fallback{{0, 0}, {800, 600}};
    const struct {
        const char* name;
        PhysicalRect window;
        std::vector<PhysicalRect> areas;
        PhysicalPosition expected;
    } cases[] = {
        {"inside stays", {{100, 200}, {100, 100}}, two, {100, 200}},
        {"more on the left", {{1860, 500}, {100, 100}}, two, {1820, 500}},
        {"more on the right", {{1880, 500}, {100, 100}}, two, {1920, 500}},
        {"tie goes to the later", {{1870, 500}, {100, 100}}, two, {1920, 500}},
        {"tie between equal areas in reverse order", {{1870, 500}, {100, 100}}, {kRight, kLeft}, {1820, 500}},
        {"below the bottom edge", {{300, 1000}, {100, 100}}, two, {300, 940}},
        {"off every monitor", {{5000, 5000}, {100, 100}}, two, {700, 500}},
        {"no monitors", {{100, 100}, {100, 100}}, {}, {100, 100}},
        {"wider than the area", {{300, 10}, {2500, 100}}, {kLeft}, {0, 10}},
        {"taller than the area", {{10, 300}, {100, 2000}}, {kLeft}, {10, 0}},
        {"far negative", {{std::numeric_limits<std::int32_t>::min(), -5}, {100, 100}}, {kLeft}, {0, 0}},
        {"huge size does not overflow", {{100, 100}, {4294967295u, 4294967295u}}, {kLeft}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clamp_to_best_monitor(c.window, c.areas, fallback), c.expected) << c.name;
    }
}

TEST(WidgetPositionFile, WrittenFormIsCompact) {
    EXPECT_EQ(widget_position_json({-20, 10}), R"({"x":-20,"y":10})");
    EXPECT_EQ(widget_position_json({std::numeric_limits<std::int32_t>::min(), 0}), R"({"x":-2147483648,"y":0})");
}

TEST(WidgetPositionFile, AcceptsOnlyAnObjectWithIntegerMembers) {
    const struct {
        std::string text;
        std::optional<PhysicalPosition> expected;
    } cases[] = {
        {R"({"x":1820,"y":470})", PhysicalPosition{1820, 470}},
        {R"({"y":10,"x":-20,"pinned":true})", PhysicalPosition{-20, 10}},
        {" \n{ \"x\" : 1 , \"y\" : 2 }\r\n\t", PhysicalPosition{1, 2}},
        {R"({"x":4294967396,"y":-1})", PhysicalPosition{100, -1}},
        {R"({"x":9223372036854775807,"y":-9223372036854775808})", PhysicalPosition{-1, 0}},
        {R"({"x":9223372036854775808,"y":0})", std::nullopt},
        {R"({"x":1.0,"y":2})", std::nullopt},
        {R"({"x":1e2,"y":2})", std::nullopt},
        {R"({"x":"1","y":2})", std::nullopt},
        {R"({"x":null,"y":2})", std::nullopt},
        {R"({"x":1})", std::nullopt},
        {R"({"x":1,"x":2,"y":3})", std::nullopt},
        {"[1,2]", std::nullopt},
        {"", std::nullopt},
        {"\xEF\xBB\xBF{\"x\":1,\"y\":2}", std::nullopt},
        {"{\"x\":1,\"y\":2,\"n\":\"\xff\"}", std::nullopt},
        {R"({"x":1,"y":2} {})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_widget_position(c.text), c.expected) << c.text;
    }
}

class WidgetPlacement : public ShellFixture {
protected:
    WindowSim& mini() { return window("mini"); }
    void place(PhysicalPosition position) {
        ASSERT_TRUE(mini().set_position(position));
        sim.loop.run_until_idle();
        sim.clear_log();
    }
    // Attaches the handler as the setup step does, with the debouncer registered first.
    void attach_handler() {
        app->manage(start_position_debouncer(*app));
        auto shared_mini = app->window("mini");
        mini().set_event_handler([this, raw = shared_mini.get()](const WindowEvent& event) {
            on_widget_window_event(*app, *raw, event);
            return false;
        });
    }
};

TEST_F(WidgetPlacement, DefaultPositionNeedsAPrimaryMonitor) {
    start();
    EXPECT_EQ(default_widget_position(*app, mini()), (PhysicalPosition{1820, 470}));
    sim.desktop.set_monitors({monitor("A", kLeft)}, std::nullopt);
    EXPECT_EQ(default_widget_position(*app, mini()), std::nullopt);
    sim.desktop.set_monitors({monitor("A", kLeft)});
    sim.fail("primary_monitor", "no answer");
    EXPECT_EQ(default_widget_position(*app, mini()), std::nullopt);
}

TEST_F(WidgetPlacement, KeepOnScreenLeavesAWidgetInsideAlone) {
    start();
    place({100, 100});
    keep_window_on_screen(*app, mini());
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(settings_file("mini_pos.json"), std::nullopt);
}

TEST_F(WidgetPlacement, KeepOnScreenMovesAndRemembers) {
    start();
    sim.desktop.set_monitors({monitor("A", kLeft), monitor("B", kRight)});
    place({3800, 1000});
    keep_window_on_screen(*app, mini());
    EXPECT_EQ(sim.log(), Strings{"mini.set_position 3740,940"});
    EXPECT_EQ(settings_file("mini_pos.json"), R"({"x":3740,"y":940})");
}

TEST_F(WidgetPlacement, KeepOnScreenFallsBackToThePrimaryThenTheFirstMonitor) {
    start();
    place({9000, 9000});
    sim.desktop.set_monitors({monitor("A", kLeft), monitor("B", kRight)}, 1);
    keep_window_on_screen(*app, mini());
    EXPECT_EQ(mini().position(), (PhysicalPosition{3740, 940}));

    place({9000, 9000});
    sim.desktop.set_monitors({monitor("A", kLeft), monitor("B", kRight)}, std::nullopt);
    keep_window_on_screen(*app, mini());
    EXPECT_EQ(mini().position(), (PhysicalPosition{1820, 940}));
    EXPECT_EQ(settings_file("mini_pos.json"), R"({"x":1820,"y":940})");
}

TEST_F(WidgetPlacement, KeepOnScreenDoesNothingWithoutAnswers) {
    start();
    place({9000, 9000});
    sim.desktop.set_monitors({}, std::nullopt);
    keep_window_on_screen(*app, mini());
    sim.desktop.set_monitors({monitor("A", kLeft)});
    for (const char* failing : {"monitors", "mini.outer_position", "mini.outer_size"}) {
        sim.fail(failing, "no answer");
        keep_window_on_screen(*app, mini());
        sim.heal(failing);
    }
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(mini().position(), (PhysicalPosition{9000, 9000}));
}

TEST_F(WidgetPlacement, KeepOnScreenSavesEvenWhenTheMoveFails) {
    start();
    place({9000, 100});
    sim.fail("mini.set_position", "refused");
    keep_window_on_screen(*app, mini());
    EXPECT_EQ(settings_file("mini_pos.json"), R"({"x":1820,"y":100})");
}

TEST_F(WidgetPlacement, SaveIgnoresAMissingDataFolder) {
    start();
    sim.fail("app_data_dir", "unknown path");
    save_widget_position(*app, {1, 2});
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
    sim.heal("app_data_dir");
    save_widget_position(*app, {1, 2});
    EXPECT_EQ(settings_file("mini_pos.json"), R"({"x":1,"y":2})");
}

TEST_F(WidgetPlacement, RestoreUsesTheSavedPositionThenKeepsItOnScreen) {
    const struct {
        const char* name;
        std::optional<std::string> file;  // nothing: no file
        Strings log;
        std::optional<std::string> saved_after;
    } cases[] = {
        {"saved inside", R"({"x":300,"y":200})", {"mini.set_position 300,200"}, R"({"x":300,"y":200})"},
        {"saved partly off", R"({"y":10,"x":-20,"pinned":true})",
         {"mini.set_position -20,10", "mini.set_position 0,10"}, R"({"x":0,"y":10})"},
        {"saved off-screen", R"({"x":5000,"y":5000})",
         {"mini.set_position 5000,5000", "mini.set_position 1820,940"}, R"({"x":1820,"y":940})"},
        {"no file", std::nullopt, {"mini.set_position 1820,470"}, std::nullopt},
        {"corrupt file", R"({"x":1.0,"y":2})", {"mini.set_position 1820,470"}, R"({"x":1.0,"y":2})"},
        {"not UTF-8", "\xff\xfe", {"mini.set_position 1820,470"}, "\xff\xfe"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_dir());
        if (c.file) put_settings_file("mini_pos.json", *c.file);
        place({0, 0});
        restore_widget_position(*app, mini());
        EXPECT_EQ(sim.log(), c.log);
        EXPECT_EQ(settings_file("mini_pos.json"), c.saved_after);
    }
}

TEST_F(WidgetPlacement, RestoreWithoutAnyPositionKeepsThePlatformsPlace) {
    start();
    place({40, 50});
    sim.desktop.set_monitors({monitor("A", kLeft)}, std::nullopt);
    sim.fail("app_data_dir", "unknown path");
    restore_widget_position(*app, mini());
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(mini().position(), (PhysicalPosition{40, 50}));
}

TEST_F(WidgetPlacement, SidebarBecomesAFullHeightColumn) {
    const struct {
        const char* name;
        PhysicalRect area;
        double scale;
        PhysicalPosition start_at;
        PhysicalSize size;
        PhysicalPosition position;
    } cases[] = {
        {"scale 1.5 at the right edge", kLeft, 1.5, {1800, 300}, {420, 1040}, {1500, 0}},
        {"scale 1.0 at the left", kLeft, 1.0, {10, 300}, {280, 1040}, {10, 0}},
        {"capped at a narrow work area", {{0, 24}, {200, 700}}, 1.0, {50, 300}, {200, 700}, {0, 24}},
        {"rounds half away from zero", kLeft, 0.0625, {0, 0}, {18, 1040}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!app) start({.widget_mode = 1});
        sim.desktop.set_monitors({monitor("A", c.area, c.scale)});
        place(c.start_at);
        ASSERT_TRUE(fit_expanded_widget(*app, mini()));
        EXPECT_EQ(mini().size(), c.size);
        EXPECT_EQ(mini().position(), c.position);
        sim.clear_log();
        ASSERT_TRUE(fit_expanded_widget(*app, mini()));
        EXPECT_TRUE(sim.log().empty()) << "a fitted widget is left alone";
    }
}

TEST_F(WidgetPlacement, FitLeavesCompactAndConfirmationModesAlone) {
    start();
    for (const std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{2}}) {
        widget->mode = mode;
        place({500, 500});
        EXPECT_TRUE(fit_expanded_widget(*app, mini()));
        EXPECT_TRUE(sim.log().empty());
    }
}

TEST_F(WidgetPlacement, FitWithoutWidgetStateDoesNothing) {
    start({.widget_mode = std::nullopt});
    place({500, 500});
    EXPECT_TRUE(fit_expanded_widget(*app, mini()));
    EXPECT_TRUE(sim.log().empty());
}

TEST_F(WidgetPlacement, FitReportsTheFirstFailingOperation) {
    start({.widget_mode = 1});
    place({1800, 300});
    sim.fail("mini.current_monitor", "monitor query failed");
    EXPECT_EQ(fit_expanded_widget(*app, mini()).error().message, "monitor query failed");
    sim.heal("mini.current_monitor");
    sim.fail("mini.set_size", "resize refused");
    EXPECT_EQ(fit_expanded_widget(*app, mini()).error().message, "resize refused");
    EXPECT_EQ(sim.log(), Strings{"mini.set_size 280x1040 [failed]"});
    sim.heal("mini.set_size");
    sim.fail("mini.set_position", "move refused");
    EXPECT_EQ(fit_expanded_widget(*app, mini()).error().message, "move refused");
    EXPECT_EQ(mini().size(), (PhysicalSize{280, 1040}));
}

TEST_F(WidgetPlacement, FitUsesThePrimaryMonitorWhenTheWidgetIsOnNone) {
    start({.widget_mode = 1});
    place({9000, 9000});
    ASSERT_TRUE(fit_expanded_widget(*app, mini()));
    EXPECT_EQ(mini().position(), (PhysicalPosition{1640, 0}));
    sim.desktop.set_monitors({monitor("A", kLeft)}, std::nullopt);
    place({9000, 9000});
    sim.clear_log();
    EXPECT_TRUE(fit_expanded_widget(*app, mini()));
    EXPECT_TRUE(sim.log().empty());
}

TEST_F(WidgetPlacement, ResizeAndScaleEventsRefitOnlyTheSidebar) {
    start();
    attach_handler();
    place({1800, 300});
    sim.desktop.user_resize("mini", {150, 150});
    sim.desktop.change_scale("mini", 1.5);
    sim.loop.run_until_idle();
    EXPECT_EQ(mini().size(), (PhysicalSize{150, 150}));

    widget->mode = 1;
    // Only a change of size reaches the handler.
    sim.desktop.user_resize("mini", {160, 150});
    sim.loop.run_until_idle();
    EXPECT_EQ(mini().size(), (PhysicalSize{280, 1040}));
    sim.desktop.set_monitors({monitor("A", kLeft, 2.0)});
    sim.desktop.change_scale("mini", 2.0);
    sim.loop.run_until_idle();
    EXPECT_EQ(mini().size(), (PhysicalSize{560, 1040}));
}

TEST_F(WidgetPlacement, ABurstOfMovesIsSavedOnceAfterTheQuietTime) {
    start();
    attach_handler();
    for (const std::int32_t x : {100, 200, 300, 400}) {
        sim.desktop.user_move("mini", {x, 300});
        sim.loop.advance(100ms);
    }
    EXPECT_EQ(settings_file("mini_pos.json"), std::nullopt);
    // The last move came 100 ms ago: the save falls due 150 ms after it.
    sim.loop.advance(49ms);
    EXPECT_EQ(settings_file("mini_pos.json"), std::nullopt);
    sim.loop.advance(1ms);
    EXPECT_EQ(settings_file("mini_pos.json"), R"({"x":400,"y":300})");

    std::filesystem::remove(data_dir() / "mini_pos.json");
    sim.loop.advance(1000ms);
    EXPECT_EQ(settings_file("mini_pos.json"), std::nullopt) << "one burst, one save";
}

TEST_F(WidgetPlacement, TheSaveTakesThePlaceAtThatMomentClampedOnScreen) {
    start();
    attach_handler();
    sim.desktop.user_move("mini", {100, 300});
    // Dragged off the bottom right without further events reaching the handler.
    mini().set_event_handler(nullptr);
    sim.desktop.user_move("mini", {2500, 1200});
    attach_handler();
    sim.loop.advance(150ms);
    EXPECT_EQ(mini().position(), (PhysicalPosition{1820, 940}));
    EXPECT_EQ(settings_file("mini_pos.json"), R"({"x":1820,"y":940})");
}

TEST_F(WidgetPlacement, MovesFromAnotherThreadReachTheLoop) {
    start();
    auto debouncer = start_position_debouncer(*app);
    place({700, 300});
    std::thread([&] { debouncer->send({700, 300}); }).join();
    sim.loop.advance(150ms);
    EXPECT_EQ(settings_file("mini_pos.json"), R"({"x":700,"y":300})");
}

}  // namespace
}  // namespace wrenholm
