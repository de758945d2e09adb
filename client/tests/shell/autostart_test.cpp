/*
 * Tests autostart: deciding whether autostart is on from the stored entry, building our launch
 * command, and toggling it. The fixture builds the tray menu and registers it as AppMenuState, so
 * toggle_autostart can set the tray's autostart mark. A toggle removes the entry when the state is
 * on, otherwise writes our launch, and then clears the user's disabled mark. On failure it sets
 * the mark to the entry's resulting state and shows a blocking error box.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_menu.h"
#include "shell/autostart.h"
#include "shell_fixture.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using testing::kOurCommand;
using testing::kOurLaunch;
using testing::ShellFixture;
using Strings = std::vector<std::string>;

// System text for a refused file operation, used for several failing steps.
const std::string kAccessDenied = "Permission denied (os error 13)";

class AutostartTest : public ShellFixture {
protected:
    // Builds and registers the tray menu, then clears the log so setup is not compared.
    void SetUp() override {
        start();
        auto menu = build_app_menu(*app);
        ASSERT_TRUE(menu);
        tray_menu = menu->menu;
        app->manage(std::make_shared<AppMenuState>(AppMenuState{tray_menu}));
        sim.clear_log();
    }
    AutostartStoreSim& store() { return sim.system.autostart_store(testing::app_id()); }
    // A missing autostart item counts as unchecked.
    bool tray_mark() { return tray_menu->is_checked("autostart").value_or(false); }

    std::shared_ptr<Menu> tray_menu;
};

// The state is on for any entry the user has not disabled, even one naming another program.
TEST_F(AutostartTest, TheStateIsOnOnlyForAnEntryTheUserHasNotDisabled) {
    const struct {
        const char* name;
        std::optional<AutostartEntry> entry;
        bool on;
    } cases[] = {
        {"no entry", std::nullopt, false},
        {"our entry", AutostartEntry{kOurLaunch, false}, true},
        {"an entry naming another program", AutostartEntry{AutostartLaunch{"/usr/bin/other", {"--autostart"}}, false}, true},
        {"disabled by the user", AutostartEntry{kOurLaunch, true}, false},
    };
    for (const auto& c : cases) {
        store().set_entry(c.entry);
        EXPECT_EQ(read_autostart_state(*app), c.on) << c.name;
    }
    // A read failure is returned with the store's text, not taken as off.
    sim.fail("autostart.read", "cannot open the autostart folder");
    EXPECT_EQ(read_autostart_state(*app).error().message, "cannot open the autostart folder");
}

// The program path stays one whole value even with a space in it, and the only argument is
// --autostart.
TEST_F(AutostartTest, TheCommandQuotesTheProgram) {
    EXPECT_EQ(autostart_launch("/opt/wrenholm/wrenholm"), kOurLaunch);
    EXPECT_EQ(autostart_launch("/home/t/My Apps/wrenholm"), (AutostartLaunch{"/home/t/My Apps/wrenholm", {"--autostart"}}));
}

// Each case gives the entry before, the expected operations, the entry after and the tray mark.
TEST_F(AutostartTest, ToggleFlipsTheStateAndTheTrayMark) {
    const struct {
        const char* name;
        std::optional<AutostartEntry> before;
        Strings log;
        std::optional<AutostartEntry> after;
        bool mark;
    } cases[] = {
        {"off: written",
         std::nullopt,
         {"autostart.write " + kOurCommand, "autostart.clear_disabled_mark", "menu#1.set_checked autostart true"},
         AutostartEntry{kOurLaunch, false},
         true},
        {"on with another program: removed",
         AutostartEntry{AutostartLaunch{"/usr/bin/other", {"--autostart"}}, false},
         {"autostart.remove", "autostart.clear_disabled_mark", "menu#1.set_checked autostart false"},
         std::nullopt,
         false},
        {"disabled by the user: rewritten and enabled",
         AutostartEntry{AutostartLaunch{"/usr/bin/other", {"--autostart"}}, true},
         {"autostart.write " + kOurCommand, "autostart.clear_disabled_mark", "menu#1.set_checked autostart true"},
         AutostartEntry{kOurLaunch, false},
         true},
    };
    // The trace names the case, since the table rows share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().set_entry(c.before);
        sim.clear_log();
        toggle_autostart(*app);
        EXPECT_EQ(sim.log(), c.log);
        EXPECT_EQ(store().entry().has_value(), c.after.has_value());
        if (c.after && store().entry()) {
            EXPECT_EQ(store().entry()->launch, c.after->launch);
            EXPECT_EQ(store().entry()->disabled_by_user, c.after->disabled_by_user);
        }
        EXPECT_EQ(tray_mark(), c.mark);
    }
    // Successful toggles never show an error box.
    EXPECT_TRUE(sim.dialogs.boxes().empty());
}

// A disabled entry reads as off, so the first toggle writes our entry enabled and the second
// removes it, leaving off.
TEST_F(AutostartTest, ToggleTwiceWhileDisabledTurnsItOff) {
    store().set_entry(AutostartEntry{kOurLaunch, true});
    toggle_autostart(*app);
    toggle_autostart(*app);
    EXPECT_EQ(store().entry(), std::nullopt);
    EXPECT_EQ(read_autostart_state(*app), false);
    // The mark was cleared on both toggles: a new entry is on at once.
    toggle_autostart(*app);
    EXPECT_EQ(read_autostart_state(*app), true);
}

// A failure log holds the operations tried, then the mark set to the outcome, then one blocking
// box with a fixed title and the failing step's text. An unreadable store tries nothing and
// unchecks. A refused remove leaves our entry, so the mark is on. When clearing the disabled mark
// fails after a successful write, the mark ends unchecked.
TEST_F(AutostartTest, AFailedToggleShowsABlockingBoxAndTheMarkFollowsTheEntry) {
    const struct {
        const char* name;
        std::optional<AutostartEntry> before;
        const char* failing;
        const char* text;
        Strings changes;  // operations attempted on the entry
        bool mark;
    } cases[] = {
        {"unreadable", AutostartEntry{kOurLaunch, false}, "autostart.read", "cannot open the autostart folder", {}, false},
        {"write refused", std::nullopt, "autostart.write", kAccessDenied.c_str(),
         {"autostart.write " + kOurCommand + " [failed]"}, false},
        {"remove refused", AutostartEntry{kOurLaunch, false}, "autostart.remove", kAccessDenied.c_str(),
         {"autostart.remove [failed]"}, true},
        {"program path unknown", std::nullopt, "current_exe", "No such file or directory (os error 2)", {}, false},
        {"mark not cleared", AutostartEntry{kOurLaunch, true}, "autostart.clear_disabled_mark", kAccessDenied.c_str(),
         {"autostart.write " + kOurCommand, "autostart.clear_disabled_mark [failed]"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().set_entry(c.before);
        // The mark starts wrong, so that setting it is visible.
        (void)tray_menu->set_checked("autostart", !c.mark);
        sim.clear_log();
        // Boxes accumulate across cases, so each case checks for one more than before.
        const std::size_t boxes_before = sim.dialogs.boxes().size();
        sim.fail(c.failing, c.text);

        toggle_autostart(*app);

        // Healing before the checks lets the next case run without the injected failure.
        sim.heal(c.failing);
        Strings expected = c.changes;
        expected.push_back(std::string("menu#1.set_checked autostart ") + (c.mark ? "true" : "false"));
        expected.push_back("dialogs.show_error_blocking 开机自启动设置失败");
        EXPECT_EQ(sim.log(), expected);
        EXPECT_EQ(tray_mark(), c.mark);
        const auto boxes = sim.dialogs.boxes();
        ASSERT_EQ(boxes.size(), boxes_before + 1);
        EXPECT_EQ(boxes.back().title, "开机自启动设置失败");
        EXPECT_EQ(boxes.back().text, c.text);
        EXPECT_TRUE(boxes.back().blocking);
    }
}

// Without a registered tray menu, a toggle still writes the entry and shows no error box.
TEST_F(ShellFixture, ToggleWithoutTheTrayMenuStillChangesTheEntry) {
    start();
    toggle_autostart(*app);
    EXPECT_TRUE(sim.system.autostart_store(testing::app_id()).entry().has_value());
    EXPECT_TRUE(sim.dialogs.boxes().empty());
}

}  // namespace
}  // namespace wrenholm
