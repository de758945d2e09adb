#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "shell/window_helpers.h"
#include "shell_fixture.h"

namespace wrenholm {
namespace {

using testing::ShellFixture;
using Strings = std::vector<std::string>;

const Strings kMainForward = {"main.unminimize", "main.show", "main.set_focus"};

Strings with(Strings first, const Strings& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

struct ShowMainCase {
    const char* name;
    std::optional<std::uint8_t> mode;  // nothing: no WidgetState
    bool with_main;
    Strings log;
    friend void PrintTo(const ShowMainCase& c, std::ostream* out) { *out << c.name; }
};

class ShowMainWindow : public ShellFixture, public ::testing::WithParamInterface<ShowMainCase> {};

TEST_P(ShowMainWindow, BringsMainForwardAndHidesOnlyACompactWidget) {
    const ShowMainCase& c = GetParam();
    start({.with_main = c.with_main, .widget_mode = c.mode});
    (void)window("mini").show();
    sim.clear_log();

    show_main_window(*app);

    EXPECT_EQ(sim.log(), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    ByWidgetMode, ShowMainWindow,
    ::testing::Values(ShowMainCase{"NoWidgetState", std::nullopt, true, with(kMainForward, {"mini.hide"})},
                      ShowMainCase{"Compact", 0, true, with(kMainForward, {"mini.hide"})},
                      ShowMainCase{"Sidebar", 1, true, kMainForward},
                      ShowMainCase{"Confirmation", 2, true, kMainForward},
                      ShowMainCase{"CompactWithoutMain", 0, false, {"mini.hide"}},
                      ShowMainCase{"SidebarWithoutMain", 1, false, {}}),
    [](const ::testing::TestParamInfo<ShowMainCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(ShellFixture, ShowMainWindowTriesEveryStepWhenOneFails) {
    start();
    sim.fail("main.unminimize", "gone");
    sim.fail("main.show", "gone");
    show_main_window(*app);
    EXPECT_EQ(sim.log(), (Strings{"main.unminimize [failed]", "main.show [failed]", "main.set_focus", "mini.hide"}));
    EXPECT_EQ(sim.desktop.focused_window(), "main");
}

TEST_F(ShellFixture, ShowMainWindowWithoutTheWidgetOnlyBringsMainForward) {
    start({.with_mini = false});
    show_main_window(*app);
    EXPECT_EQ(sim.log(), kMainForward);
}

TEST_F(ShellFixture, ShowWidgetTellsThePageBeforeTheWindowAppears) {
    start();
    show_widget(window("mini"));
    EXPECT_EQ(sim.log(), (Strings{"mini.webview.eval window.__petWidgetVisible?.()", "mini.show"}));
    EXPECT_TRUE(window("mini").visible());

    // A failing script does not keep the window hidden.
    (void)window("mini").hide();
    sim.fail("mini.webview.eval", "page gone");
    show_widget(window("mini"));
    EXPECT_TRUE(window("mini").visible());
}

TEST(WidgetImageScript, WritesTheValueAsAJsonStringLiteral) {
    EXPECT_EQ(widget_image_script("ragdoll1.webp"), R"(window.__setWidgetImage?.("ragdoll1.webp"))");
    EXPECT_EQ(widget_image_script("a\"b\\c\nd\re\tf\bg\fh"),
              R"(window.__setWidgetImage?.("a\"b\\c\nd\re\tf\bg\fh"))");
    EXPECT_EQ(widget_image_script(std::string("\x01\x1f", 2)), R"(window.__setWidgetImage?.("\u0001\u001f"))");
    EXPECT_EQ(widget_image_script("猫/咪"), "window.__setWidgetImage?.(\"猫/咪\")");
}

TEST(WidgetImageScript, AnyValueArrivesUnchangedAfterDecoding) {
    const std::string prefix = "window.__setWidgetImage?.(";
    for (const std::string value : {"", "data:image/webp;base64,AAAA", "say \"hi\"\r\n", "</script>\u2028x"}) {
        const std::string script = widget_image_script(value);
        ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(")")) << script;
        const std::string literal = script.substr(prefix.size(), script.size() - prefix.size() - 1);
        auto decoded = parse_json_strict(literal);
        ASSERT_TRUE(decoded) << literal;
        EXPECT_EQ(decoded->get<std::string>(), value);
    }
}

TEST_F(ShellFixture, PushWidgetImageEvaluatesInTheWidgetOnly) {
    start();
    push_widget_image(*app, "ragdoll1.webp");
    EXPECT_EQ(window("mini").sim_webview().evaluated_scripts(),
              Strings{R"(window.__setWidgetImage?.("ragdoll1.webp"))"});
    EXPECT_TRUE(window("main").sim_webview().evaluated_scripts().empty());
}

TEST_F(ShellFixture, PushWidgetImageWithoutTheWidgetDoesNothing) {
    start({.with_mini = false});
    push_widget_image(*app, "ragdoll1.webp");
    EXPECT_TRUE(sim.log().empty());
}

TEST_F(ShellFixture, WidgetImagePathIsInTheApplicationDataFolder) {
    start();
    EXPECT_EQ(widget_image_path(*app), data_dir() / "widget_image.txt");
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
    sim.fail("app_data_dir", "unknown path");
    ASSERT_FALSE(widget_image_path(*app));
    EXPECT_EQ(widget_image_path(*app).error().message, "unknown path");
}

TEST(StartedByAutostart, MatchesTheWholeArgumentExactly) {
    const struct {
        Strings args;
        bool expected;
    } cases[] = {
        {{"/opt/wrenholm/wrenholm", "--autostart"}, true},
        {{"/opt/wrenholm/wrenholm", "--verbose", "--autostart"}, true},
        {{"/opt/wrenholm/wrenholm"}, false},
        {{}, false},
        {{"/opt/wrenholm/wrenholm", "--autostart=1"}, false},
        {{"/opt/wrenholm/wrenholm", "--autostartx"}, false},
        {{"/opt/wrenholm/wrenholm", "--Autostart"}, false},
        {{"/opt/wrenholm/wrenholm", " --autostart"}, false},
        {{"/opt/wrenholm/wrenholm", "-autostart"}, false},
        {{"/opt/wrenholm/wrenholm", "\xff\xfe", "--autostart"}, true},
        {{"/opt/wrenholm/wrenholm", "--autostart\xff"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(started_by_autostart(c.args), c.expected) << ::testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace wrenholm
