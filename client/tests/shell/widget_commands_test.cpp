#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "startup/client_fixture.h"
#include "shell/widget_commands.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(WidgetMoves, ScaleRoundHalfAwayFromZeroAndClampBeforeConverting) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double delta, scale;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {1.5, 1, 2},          {-1.5, 1, -2},        {10, 1.25, 13},       {0.5, 1, 1},
        {-0.5, 1, -1},        {0.49999999999999994, 1, 0}, {2, 1, 2},     {-1, 1, -1},
        {0, 1, 0},            {3, 2.5, 8},          {nan, 1, 0},          {1, nan, 0},
        {0, inf, 0},          {inf, 1, kMax},       {-inf, 1, kMin},      {3e9, 1, kMax},
        {-3e9, 1, kMin},      {2147483647.4, 1, kMax}, {-2147483648.6, 1, kMin}, {1e300, 1e300, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.delta) + " x " + std::to_string(c.scale));
        EXPECT_EQ(scaled_delta(c.delta, c.scale), c.expected);
    }
}

TEST(WidgetMoves, SumsSaturateAtTheEndsOfTheRange) {
    EXPECT_EQ(saturating_add(10, -3), 7);
    EXPECT_EQ(saturating_add(kMax - 1, 5), kMax);
    EXPECT_EQ(saturating_add(kMin + 1, -5), kMin);
    EXPECT_EQ(saturating_add(kMax, kMax), kMax);
    EXPECT_EQ(saturating_add(kMin, kMin), kMin);
}

class WidgetCommandsTest : public testing::ClientFixture {
protected:
    void SetUp() override { start_client(); }

    std::string answer(std::string command, std::string_view args_json = "{}", std::string label = "mini") {
        return answer_text(dispatch(std::move(command), args_json, std::move(label)));
    }

    [[nodiscard]] fs::path image_file() const {
        return sim.system.root() / "data" / testing::app_id() / "widget_image.txt";
    }

    static std::string image_args(const std::string& image) { return to_json_compact(Json{{"imageData", image}}); }

    void write_image_file(std::string_view content) const {
        fs::create_directories(image_file().parent_path());
        std::ofstream(image_file(), std::ios::binary) << content;
    }
};

TEST_F(WidgetCommandsTest, MovesTheCallingWindowByScaledDeltas) {
    struct Case {
        double scale;
        std::string args;
        PhysicalPosition start;
        PhysicalPosition expected;
    };
    const std::vector<Case> cases = {
        {1.0, R"({"deltaX":1.5,"deltaY":-1.5})", {100, 100}, {102, 98}},
        {1.25, R"({"deltaX":10,"deltaY":0})", {100, 100}, {113, 100}},
        {1.0, R"({"deltaX":0,"deltaY":0})", {100, 100}, {100, 100}},
        {1.0, R"({"deltaX":5e9,"deltaY":-5e9})", {kMax - 10, kMin + 10}, {kMax, kMin}},
        {2.0, R"({"deltaX":1e308,"deltaY":-1e308})", {0, 0}, {kMax, kMin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Monitor monitor = sim.desktop.primary().value();
        monitor.scale_factor = c.scale;
        sim.desktop.set_monitors({monitor});
        sim.desktop.user_move("mini", c.start);
        sim.loop.run_until_idle();
        sim.clear_log();
        EXPECT_EQ(answer("move_widget_by", c.args), "null");
        EXPECT_EQ(window("mini").position(), c.expected);
        EXPECT_EQ(sim.log().front(),
                  "mini.set_position " + std::to_string(c.expected.x) + "," + std::to_string(c.expected.y));
    }
}

TEST_F(WidgetCommandsTest, WindowFailuresReachThePage) {
    for (const std::string operation : {"mini.outer_position", "mini.scale_factor", "mini.set_position"}) {
        SCOPED_TRACE(operation);
        sim.fail(operation, "window gone");
        EXPECT_EQ(answer("move_widget_by", R"({"deltaX":1,"deltaY":1})"), "error: window gone");
        sim.heal(operation);
    }
    sim.fail("mini.start_drag", "no pointer");
    EXPECT_EQ(answer("start_drag"), "error: no pointer");
}

TEST_F(WidgetCommandsTest, SavesOnlyWebpDataUrlsWithinTheLimit) {
    const std::string prefix = "data:image/webp;base64,";
    struct Case {
        std::string image;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {prefix, true},
        {prefix + std::string(4'194'304 - prefix.size(), 'A'), true},
        {prefix + std::string(4'194'305 - prefix.size(), 'A'), false},
        {"data:image/png;base64,iVBORw0KGgo=", false},
        {"DATA:IMAGE/WEBP;BASE64,UklGRg==", false},
        {"data:image/webp;base64", false},
        {"", false},
        {"ragdoll1.webp", false},
    };
    write_image_file("earlier");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.substr(0, 40) + " (" + std::to_string(c.image.size()) + " bytes)");
        ASSERT_TRUE(window("picker").show().has_value());
        const std::string before = answer("load_widget_image");
        sim.clear_log();
        const std::string reply = answer("save_widget_image", image_args(c.image));
        if (c.accepted) {
            EXPECT_EQ(reply, "null");
            EXPECT_EQ(answer("load_widget_image"), to_json_compact(Json(c.image)));
            EXPECT_FALSE(window("picker").visible());
            ASSERT_FALSE(window("mini").sim_webview().evaluated_scripts().empty());
            EXPECT_EQ(window("mini").sim_webview().evaluated_scripts().back(),
                      "window.__setWidgetImage?.(" + to_json_compact(Json(c.image)) + ")");
        } else {
            EXPECT_EQ(reply, "error: 裁剪图片格式无效或文件过大");
            EXPECT_EQ(answer("load_widget_image"), before);
            EXPECT_TRUE(window("picker").visible());
            EXPECT_TRUE(sim.log().empty());
        }
    }
}

TEST_F(WidgetCommandsTest, TheSaveIsAnsweredOnlyOnceThePictureIsStored) {
    ASSERT_TRUE(window("picker").show().has_value());
    settle_writes = false;
    const auto saved = dispatch("save_widget_image", image_args("data:image/webp;base64,AAAA"), "picker");
    EXPECT_FALSE(saved.answer->has_value());
    EXPECT_TRUE(window("picker").visible());
    EXPECT_TRUE(window("mini").sim_webview().evaluated_scripts().empty());
    EXPECT_FALSE(fs::exists(image_file())) << "the loop thread does not write";
    // Meanwhile the stored picture already reads as the new one.
    EXPECT_EQ(answer("load_widget_image"), R"("data:image/webp;base64,AAAA")");

    settle();
    EXPECT_EQ(answer_text(saved), "null");
    EXPECT_FALSE(window("picker").visible());
    EXPECT_EQ(window("mini").sim_webview().evaluated_scripts().back(),
              R"(window.__setWidgetImage?.("data:image/webp;base64,AAAA"))");
}

TEST_F(WidgetCommandsTest, ASaveThatCannotBeWrittenReportsTheFileSystemAndChangesNothing) {
    // A folder in the place of the file.
    fs::create_directories(image_file() / "blocker");
    ASSERT_TRUE(window("picker").show().has_value());
    const std::string reply = answer("save_widget_image", image_args("data:image/webp;base64,AAAA"));
    EXPECT_TRUE(reply.starts_with("error: ")) << reply;
    EXPECT_NE(reply.find("(os error "), std::string::npos) << reply;
    EXPECT_TRUE(window("picker").visible());
    EXPECT_TRUE(window("mini").sim_webview().evaluated_scripts().empty());

    sim.fail("app_data_dir", "unknown path");
    EXPECT_EQ(answer("save_widget_image", image_args("data:image/webp;base64,AAAA")), "error: unknown path");
    EXPECT_EQ(answer("load_widget_image"), "null");
}

TEST_F(WidgetCommandsTest, LoadsWhatIsStoredOrNull) {
    struct Case {
        std::optional<std::string> content;  // nothing: no file
        std::string expected;
    };
    const std::string large(4'194'305, 'A');
    const std::vector<Case> cases = {
        {std::nullopt, "null"},
        {"", "null"},
        {"ragdoll1.webp", R"("ragdoll1.webp")"},
        {" data:image/webp;base64,AA \n", R"(" data:image/webp;base64,AA \n")"},
        {"\xff\xfe", "null"},
        {std::string(4'194'304, 'A'), to_json_compact(Json(std::string(4'194'304, 'A')))},
        {large, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? std::to_string(c.content->size()) + " bytes" : "no file");
        std::error_code ignored;
        fs::remove(image_file(), ignored);
        if (c.content) write_image_file(*c.content);
        EXPECT_EQ(answer("load_widget_image"), c.expected);
    }
}

TEST_F(WidgetCommandsTest, TheContextMenuIsAnsweredWhenItCloses) {
    const Dispatched shown = dispatch("show_context_menu");
    EXPECT_TRUE(shown.handled);
    EXPECT_FALSE(shown.answer->has_value());
    ASSERT_NE(sim.desktop.popup(), nullptr);
    EXPECT_EQ(sim.desktop.popup_window(), "mini");
    EXPECT_EQ(sim.desktop.popup()->item_ids(),
              (std::vector<std::string>{"open", "classroom_sidebar", "switch_line", "autostart", "reset_position",
                                        "change_image", "reset_image", "quit"}));
    // A context menu of its own, not the tray's.
    EXPECT_NE(sim.desktop.tray("main-tray")->menu().get(), static_cast<Menu*>(sim.desktop.popup()));

    ASSERT_TRUE(window("main").hide().has_value());
    EXPECT_TRUE(sim.desktop.choose_popup_item("open"));
    sim.loop.run_until_idle();
    EXPECT_EQ(answer_text(shown), "null");
    EXPECT_TRUE(window("main").visible());

    const Dispatched dismissed = dispatch("show_context_menu");
    sim.desktop.dismiss_popup();
    EXPECT_EQ(answer_text(dismissed), "null");
}

TEST_F(WidgetCommandsTest, AContextMenuThatCannotBeBuiltOrShownReportsWhy) {
    sim.fail("mini.popup_menu", "no pointer");
    EXPECT_EQ(answer("show_context_menu"), "error: no pointer");
    sim.heal("mini.popup_menu");
    sim.fail("create_menu", "no menus");
    EXPECT_EQ(answer("show_context_menu"), "error: no menus");
}

}  // namespace
}  // namespace wrenholm
