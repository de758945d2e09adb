/*
 * Tests the app menu: the items build_app_menu makes and their autostart mark, the tray's
 * settings, what each item id does through on_menu_event, and keeping the tray menu's autostart
 * mark in step with changes from either menu. SetUp only installs the menu handler, so each test
 * calls start() itself, some with windows left out. build_tray_menu registers the built menu as
 * AppMenuState; that lets handlers reach the tray menu, and the check-mark updates in the logs
 * name it "menu#1".
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_menu.h"
#include "shell_fixture.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using testing::kOurCommand;
using testing::kOurLaunch;
using testing::ShellFixture;
using testing::monitor;
using Strings = std::vector<std::string>;


class AppMenuTest : public ShellFixture {
protected:
    // Installs on_menu_event as the fixture's menu handler; start() stays in each test because
    // some need options.
    void SetUp() override { menu_handler = on_menu_event; }

    // The tray's menu as the setup step registers it.
    std::shared_ptr<MenuSim> build_tray_menu() {
        // Builds the menu, stores it as the app's AppMenuState so later handlers can update its
        // autostart mark, and returns the simulated menu for inspection.
        auto built = build_app_menu(*app);
        EXPECT_TRUE(built);
        app->manage(std::make_shared<AppMenuState>(AppMenuState{built->menu}));
        return std::dynamic_pointer_cast<MenuSim>(built->menu);
    }
    AutostartStoreSim& store() { return sim.system.autostart_store(testing::app_id()); }
};

// Exactly eight items in a fixed order, all enabled; only autostart is a check item.
TEST_F(AppMenuTest, HasTheEightItemsInOrder) {
    start();
    auto built = build_app_menu(*app);
    ASSERT_TRUE(built);
    const auto& items = std::dynamic_pointer_cast<MenuSim>(built->menu)->items();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"open", "打开鹪林小苑"},         {"classroom_sidebar", "课堂侧栏"}, {"switch_line", "切换访问线路"},
        {"autostart", "开机自启动"},      {"reset_position", "恢复默认位置"}, {"change_image", "更换悬浮窗图片"},
        {"reset_image", "恢复默认图片"}, {"quit", "退出应用"},
    };
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, expected[i].first);
        EXPECT_EQ(items[i].text, expected[i].second);
        EXPECT_TRUE(items[i].enabled);
        EXPECT_EQ(items[i].kind, items[i].id == "autostart" ? MenuItemKind::Check : MenuItemKind::Normal);
    }
}

// The mark comes from the store at build time: no entry or an entry disabled by the user is
// unchecked. An unreadable store also leaves it unchecked without failing the build.
TEST_F(AppMenuTest, TheAutostartMarkIsReadWhenTheMenuIsBuilt) {
    start();
    const struct {
        std::optional<AutostartEntry> entry;
        bool unreadable;
        bool checked;
    } cases[] = {
        {std::nullopt, false, false},
        {AutostartEntry{kOurLaunch, false}, false, true},
        {AutostartEntry{kOurLaunch, true}, false, false},
        {AutostartEntry{kOurLaunch, false}, true, false},
    };
    for (const auto& c : cases) {
        store().set_entry(c.entry);
        if (c.unreadable) sim.fail("autostart.read", "cannot open the autostart folder");
        auto built = build_app_menu(*app);
        // Healing right after the build limits the read failure to that one case.
        sim.heal("autostart.read");
        ASSERT_TRUE(built);
        EXPECT_EQ(built->menu->is_checked("autostart"), c.checked);
    }
}

// A menu the platform cannot create makes the build fail with the platform's text.
TEST_F(AppMenuTest, AMenuThatCannotBeMadeIsAnError) {
    start();
    sim.fail("create_menu", "no menus here");
    EXPECT_EQ(build_app_menu(*app).error().message, "no menus here");
}

// Given no icon, the tray spec carries none, and the menu opens only on a right click.
TEST_F(AppMenuTest, TheTrayOpensItsMenuOnARightClickOnly) {
    start();
    const TraySpec spec = app_tray_spec(std::nullopt);
    EXPECT_EQ(spec.id, "main-tray");
    EXPECT_EQ(spec.tooltip, "鹪林小苑");
    EXPECT_FALSE(spec.menu_on_left_click);
    EXPECT_FALSE(spec.icon.has_value());
}

// Expected log per item id. Autostart writes our launch command, clears the disabled mark and
// checks the tray item. reset_position moves the mini window to 1820,470 on the default monitors,
// and reset_image tells the widget the default picture.
TEST_F(AppMenuTest, EachItemDoesItsAction) {
    const struct {
        const char* id;
        Strings log;
    } cases[] = {
        {"open", {"main.unminimize", "main.show", "main.set_focus", "mini.hide"}},
        {"classroom_sidebar",
         {"mini.webview.eval window.__petWidgetVisible?.()", "mini.show", "mini.webview.eval window.__petWidgetExpand?.()",
          "mini.set_focus"}},
        {"switch_line", {"line-selector.create"}},
        {"autostart", {"autostart.write " + kOurCommand, "autostart.clear_disabled_mark", "menu#1.set_checked autostart true"}},
        {"reset_position", {"mini.set_position 1820,470"}},
        {"change_image", {"picker.center", "picker.show", "picker.set_focus"}},
        {"reset_image", {R"(mini.webview.eval window.__setWidgetImage?.("ragdoll1.webp"))"}},
    };
    // The tray menu must be registered so the autostart item can update its mark.
    start();
    build_tray_menu();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        sim.clear_log();
        sim.desktop.click_menu_item(c.id);
        EXPECT_EQ(sim.log(), c.log);
    }
    // The position and image items also saved their results in the settings folder.
    EXPECT_EQ(settings_file("mini_pos.json"), R"({"x":1820,"y":470})");
    EXPECT_EQ(settings_file("widget_image.txt"), "ragdoll1.webp");
    EXPECT_EQ(sim.loop.exit_code(), std::nullopt);
    // No item logged an error line.
    EXPECT_TRUE(log_lines.empty());

    // Quit comes last because it sets the loop's exit code to 0.
    sim.desktop.click_menu_item("quit");
    EXPECT_EQ(sim.loop.exit_code(), 0);
}

// Ids match exactly: case changes, padding, near misses and a window label all do nothing.
TEST_F(AppMenuTest, OtherIdsDoNothing) {
    start();
    build_tray_menu();
    sim.clear_log();
    for (const char* id : {"Open", "open ", "QUIT", "quit2", "autostart\n", "reset-image", "", "line-selector"}) {
        sim.desktop.click_menu_item(id);
    }
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(sim.loop.exit_code(), std::nullopt);
}

// Without the mini and picker windows, their items do nothing and no position is saved.
TEST_F(AppMenuTest, WidgetAndPickerItemsNeedTheirWindows) {
    start({.with_mini = false, .with_picker = false});
    for (const char* id : {"classroom_sidebar", "reset_position", "change_image"}) sim.desktop.click_menu_item(id);
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(settings_file("mini_pos.json"), std::nullopt);
}

// With no primary monitor, reset_position neither moves nor saves. With a primary at scale 1.5 the
// position is 1770,445, and it is saved even though the move is refused.
TEST_F(AppMenuTest, ResetPositionNeedsAPrimaryMonitorAndSavesEvenWhenTheMoveFails) {
    start();
    sim.desktop.set_monitors({monitor("A", {{0, 0}, {1920, 1040}})}, std::nullopt);
    sim.desktop.click_menu_item("reset_position");
    EXPECT_TRUE(sim.log().empty());
    EXPECT_EQ(settings_file("mini_pos.json"), std::nullopt);

    sim.desktop.set_monitors({monitor("A", {{0, 0}, {1920, 1040}}, 1.5)});
    sim.fail("mini.set_position", "refused");
    sim.desktop.click_menu_item("reset_position");
    EXPECT_EQ(settings_file("mini_pos.json"), R"({"x":1770,"y":445})");
}

// A folder where the image file belongs makes the write fail and stay a folder, and a data-path
// failure stops the write. Both times the widget is still told, giving two identical scripts.
TEST_F(AppMenuTest, ResetImageTellsTheWidgetEvenWhenTheFileCannotBeWritten) {
    start();
    std::filesystem::create_directories(data_dir() / "widget_image.txt");
    sim.desktop.click_menu_item("reset_image");
    EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "widget_image.txt"));

    sim.fail("app_data_dir", "unknown path");
    sim.desktop.click_menu_item("reset_image");
    EXPECT_EQ(window("mini").sim_webview().evaluated_scripts(),
              Strings(2, R"(window.__setWidgetImage?.("ragdoll1.webp"))"));
}

// A stored picture given as a data URL is replaced by the default file name.
TEST_F(AppMenuTest, ResetImageReplacesAStoredPicture) {
    start();
    put_settings_file("widget_image.txt", "data:image/webp;base64,AAAA");
    sim.desktop.click_menu_item("reset_image");
    EXPECT_EQ(settings_file("widget_image.txt"), "ragdoll1.webp");
}

// An open failure is not shown to the user; it is logged with a prefix and the desktop's text.
TEST_F(AppMenuTest, ASwitchLineFailureIsLogged) {
    start();
    sim.fail("line-selector.create", "no display");
    sim.desktop.click_menu_item("switch_line");
    EXPECT_EQ(log_lines, Strings{"无法打开线路选择：no display"});
}

// The item is checked in the tray menu itself, which the registered state also points to.
TEST_F(AppMenuTest, ATrayClickOnAutostartTogglesOnce) {
    start();
    auto tray_menu = build_tray_menu();
    auto tray = sim.desktop.create_tray(app_tray_spec(std::nullopt), tray_menu);
    ASSERT_TRUE(tray);
    sim.clear_log();

    // The platform flips the mark before the event; setting it from code sends no event back.
    sim.desktop.click_tray_item("main-tray", "autostart");
    // Running the loop lets the tray event reach the handler.
    sim.loop.run_until_idle();
    EXPECT_EQ(sim.log(), (Strings{"autostart.write " + kOurCommand, "autostart.clear_disabled_mark",
                                  "menu#1.set_checked autostart true"}));
    EXPECT_EQ(tray_menu->is_checked("autostart"), true);

    // A second click removes the entry and unchecks the mark, so each click toggles once.
    sim.desktop.click_tray_item("main-tray", "autostart");
    sim.loop.run_until_idle();
    EXPECT_EQ(store().entry(), std::nullopt);
    EXPECT_EQ(tray_menu->is_checked("autostart"), false);
}

// The context menu is a separate build, yet choosing autostart there updates the registered tray
// menu as well as the store. A later build reads the new state.
TEST_F(AppMenuTest, AutostartFromTheContextMenuUpdatesTheTrayMenu) {
    start();
    auto tray_menu = build_tray_menu();

    auto context = build_app_menu(*app);
    ASSERT_TRUE(context);
    ASSERT_TRUE(window("mini").popup_menu(*context->menu, [] {}));
    ASSERT_TRUE(sim.desktop.choose_popup_item("autostart"));
    EXPECT_EQ(tray_menu->is_checked("autostart"), true);
    EXPECT_EQ(store().entry()->launch, kOurLaunch);

    auto next = build_app_menu(*app);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->menu->is_checked("autostart"), true);
}

}  // namespace
}  // namespace wrenholm
