#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "build_settings.h"
#include "companions/downloads.h"
#include "companions/speech_state.h"
#include "companions/tools_state.h"
#include "shell/widget_state.h"
#include "delivery/overlay.h"
#include "shell/app_menu.h"
#include "startup/client_fixture.h"
#include "shell/main_webview.h"
#include "shell/settings_file.h"
#include "shell/test_asset_table.h"
#include "shell/widget_position.h"
#include "shell/window_helpers.h"
#include "build_hosts.h"
#include "temp_dir.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

class SetupStepTest : public testing::ClientFixture {
protected:
    static Monitor monitor_of_size(std::uint32_t width, std::uint32_t height) {
        Monitor monitor;
        monitor.name = "M";
        monitor.bounds = {{0, 0}, {width, height}};
        monitor.work_area = {{0, 0}, {width, height - 40}};
        monitor.scale_factor = 1.0;
        return monitor;
    }
};

TEST_F(SetupStepTest, RunsItsStepsInOrderAndGivesUpTheLockLast) {
    start_client();
    EXPECT_TRUE(fatal_messages.empty()) << fatal_messages.front();
    EXPECT_EQ(exit_code, EventLoopSim::kStillRunning);
    const std::string main_host = std::string(build_settings::main_host);
    const std::string app_host = std::string(build_settings::app_host);
    EXPECT_EQ(sim.log(), (std::vector<std::string>{
                             ("acquire_startup_lock " + testing::startup_lock_name()),
                             "mini.create",
                             "picker.create",
                             "main.create",
                             "main.webview.add_resource_filter https://" + main_host + "/*",
                             "main.webview.add_resource_filter https://" + app_host + "/*",
                             "main.webview.set_resource_handler",
                             "main.webview.navigate http://wrenholm.localhost/desktop-bootstrap.html",
                             "create_menu open,classroom_sidebar,switch_line,autostart,reset_position,change_image,reset_image,quit",
                             "create_tray main-tray",
                             "mini.set_position 1820,470",
                             "main.set_size 1766x993",
                             "main.center",
                             ("release_startup_lock " + testing::startup_lock_name()),
                         }));
    EXPECT_FALSE(lock_held());

    // The seven shared states, the overlay started for the embedded front end's version.
    EXPECT_TRUE(app->state<PositionDebouncer>());
    EXPECT_TRUE(app->state<ToolsState>());
    EXPECT_TRUE(app->state<SpeechState>());
    ASSERT_TRUE(app->state<WidgetState>());
    EXPECT_EQ(app->state<WidgetState>()->mode.load(), 0);
    EXPECT_TRUE(app->state<Downloads>());
    ASSERT_TRUE(app->state<Overlay>());
    EXPECT_EQ(app->state<Overlay>()->base, "3.0.10");
    ASSERT_TRUE(app->state<AppMenuState>());

    // The tray keeps the menu the state holds, with the program icon.
    const auto tray = sim.desktop.tray(kTrayId);
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->tooltip(), "鹪林小苑");
    EXPECT_FALSE(tray->menu_on_left_click());
    EXPECT_EQ(tray->icon_width(), 32u);
    EXPECT_EQ(tray->icon_height(), 32u);
    EXPECT_EQ(tray->menu(), app->state<AppMenuState>()->tray_menu);

    // The main window as configured, with its script and handlers, at the bootstrap page.
    WindowSim& main = window("main");
    EXPECT_EQ(main.spec().title, "萤石课苑");
    EXPECT_TRUE(main.visible());
    EXPECT_EQ(main.sim_webview().url(), "http://wrenholm.localhost/desktop-bootstrap.html");
    ASSERT_FALSE(main.sim_webview().init_scripts().empty());
    EXPECT_EQ(main.sim_webview().init_scripts().back(), main_webview_init_script());
    EXPECT_TRUE(main.has_event_handler());
    EXPECT_TRUE(window("mini").has_event_handler());
    EXPECT_TRUE(window("picker").has_event_handler());
    EXPECT_FALSE(window("mini").visible());
}

// A settings write stopped half-way leaves its temporary copy beside the file. The step removes the copies
// beside every settings file before anything of the start writes, and no name that only looks like one.
TEST_F(SetupStepTest, CopiesLeftBesideTheSettingsFilesGoBeforeTheStartWritesAnything) {
    const std::filesystem::path data = sim.system.root() / "data" / testing::app_id();
    std::vector<std::string> copies;
    std::vector<std::string> kept;
    for (const std::string_view file : kSettingsFiles) {
        const std::string lead = "." + std::string(file) + ".";
        copies.push_back(lead + "a1b2c3d4");
        copies.push_back(lead + "0z9y8x7w");
        // One letter short, another alphabet, a folder; the upper-case one differs from every copy in
        // more than case, which Windows would not tell apart.
        kept.insert(kept.end(), {lead + "a1b2c3d", lead + "B1B2C3D4", lead + "f0f0f0f0"});
    }
    for (const std::string& name : copies) test::write_text(data / name, "{\"x\":");
    for (const std::string& name : kept) {
        test::write_text(name.ends_with("f0f0f0f0") ? data / name / "inside.txt" : data / name, "kept");
    }

    start_client();
    EXPECT_TRUE(fatal_messages.empty());
    for (const std::string& name : copies) EXPECT_FALSE(std::filesystem::exists(data / name)) << name;
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(data / name)) << name;
    // Where the removals and the start's first write stand in the file system's log.
    std::optional<std::size_t> last_removal;
    std::optional<std::size_t> first_write;
    const std::vector<std::string> log = sim.files.log();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].starts_with("fs.remove ") && (log[i].ends_with("a1b2c3d4") || log[i].ends_with("0z9y8x7w"))) {
            last_removal = i;
        }
        if (!first_write && (log[i].starts_with("fs.write_atomically ") || log[i].starts_with("fs.create "))) first_write = i;
    }
    ASSERT_TRUE(last_removal);
    ASSERT_TRUE(first_write) << "the start writes the overlay's state";
    EXPECT_LT(*last_removal, *first_write) << "the copies go before the start writes";
}

TEST_F(SetupStepTest, TheMainWindowTakesNinetyTwoPercentOfItsMonitorCentredOnTheWorkArea) {
    struct Case {
        std::uint32_t width, height;
        PhysicalSize expected;
    };
    const std::vector<Case> cases = {
        {1920, 1080, {1766, 993}}, {1366, 768, {1256, 706}}, {2560, 1440, {2355, 1324}}, {1600, 900, {1472, 828}},
        {0, 0, {0, 0}},            {1, 1, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(main_window_size(monitor_of_size(c.width, c.height)), c.expected);
    }
    // The largest monitor the size can name still fits.
    EXPECT_EQ(main_window_size(monitor_of_size(4294967295u, 100)).width, 3951369911u);

    sim.desktop.set_monitors({monitor_of_size(1366, 768)});
    start_client();
    WindowSim& main = window("main");
    EXPECT_EQ(main.size(), (PhysicalSize{1256, 706}));
    // Centred on the work area (1366 x 728), not on the whole monitor.
    EXPECT_EQ(main.position(), (PhysicalPosition{(1366 - 1256) / 2, (728 - 706) / 2}));
}

TEST_F(SetupStepTest, WithoutACurrentMonitorTheMainWindowKeepsItsConfiguredSize) {
    sim.fail("main.current_monitor", "no monitor");
    start_client();
    EXPECT_TRUE(fatal_messages.empty());
    EXPECT_EQ(window("main").size(), (PhysicalSize{1600, 900}));
    for (const std::string& entry : sim.log()) {
        EXPECT_FALSE(entry.starts_with("main.set_size")) << entry;
        EXPECT_FALSE(entry.starts_with("main.center")) << entry;
    }
}

TEST_F(SetupStepTest, AMainWindowOnNoMonitorKeepsItsConfiguredSize) {
    // A new window opens on the primary monitor, else the first one: with none at all it is on none.
    sim.desktop.set_monitors({}, std::nullopt);
    start_client();
    EXPECT_TRUE(fatal_messages.empty());
    EXPECT_EQ(window("main").size(), (PhysicalSize{1600, 900}));
}

TEST_F(SetupStepTest, AnAutostartShowsOnlyTheWidget) {
    Options options;
    options.args = {"/opt/wrenholm/wrenholm", "--autostart"};
    start_client(options);
    EXPECT_FALSE(window("main").visible());
    EXPECT_TRUE(window("mini").visible());
    const auto log = sim.log();
    const auto position = [&log](const std::string& entry) { return std::ranges::find(log, entry) - log.begin(); };
    EXPECT_LT(position("main.create"), position("main.hide"));
    EXPECT_LT(position("mini.webview.eval window.__petWidgetVisible?.()"), position("mini.show"));
    EXPECT_LT(position("mini.show"), position("main.set_size 1766x993"));
}

struct AbortCase {
    std::string operation;  // empty: no "release-source.json" in the embedded front end
    std::string error;
};

class SetupAbortTest : public SetupStepTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(SetupAbortTest, GivesUpTheLockBeforeTheFatalMessage) {
    const AbortCase& c = GetParam();
    testing::TestAssetTable empty(std::map<std::string, std::string>{});
    Options options;
    if (c.operation.empty()) {
        options.assets = empty.assets();
    } else {
        sim.fail(c.operation, "cannot build");
    }
    start_client(options);
    EXPECT_EQ(fatal_messages, std::vector<std::string>{"Failed to setup app: error encountered during setup hook: " + c.error});
    EXPECT_EQ(lock_held_at_fatal, std::vector<bool>{false});
    EXPECT_EQ(exit_code, 101);
    const auto log = sim.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), ("release_startup_lock " + testing::startup_lock_name()));
}

INSTANTIATE_TEST_SUITE_P(Steps, SetupAbortTest,
                         ::testing::Values(AbortCase{"main.create", "cannot build"},
                                           AbortCase{"", "asset not found: release-source.json"},
                                           AbortCase{"create_menu", "cannot build"},
                                           AbortCase{"create_tray", "cannot build"}));

TEST_F(SetupStepTest, AConfigurationWithoutAMainWindowIsFatalBeforeAnyWindowOfTheClient) {
    auto windows = configured_windows();
    std::erase_if(windows, [](const WindowConfig& window) { return window.label == "main"; });
    Options options;
    options.windows = windows;
    start_client(options);
    EXPECT_EQ(fatal_messages, std::vector<std::string>{"online main window config"});
    EXPECT_EQ(exit_code, 101);
    EXPECT_FALSE(lock_held());
    EXPECT_EQ(sim.desktop.window_labels(), (std::vector<std::string>{"mini", "picker"}));
}

TEST_F(SetupStepTest, ABaseVersionThatIsNoTextStartsTheOverlayWithoutOne) {
    for (const std::string& release_source : {std::string(R"({"version":3,"files":[]})"), std::string(R"({"files":[]})")}) {
        SCOPED_TRACE(release_source);
        EXPECT_EQ(base_version_from(release_source), "");
    }
    EXPECT_EQ(base_version_from(std::nullopt), "");
    EXPECT_EQ(base_version_from(std::string("not json")), "");
    EXPECT_EQ(base_version_from(std::string(R"(["3.0.10"])")), "");
    EXPECT_EQ(base_version_from(std::string(R"({"version":"3.0.10","files":[]})")), "3.0.10");
    // The rest of the document is skipped however deep it nests and whatever it repeats.
    EXPECT_EQ(base_version_from(R"({"version":"3.0.10","x":)" + std::string(200, '[') + R"({"k":1,"k":2})" + std::string(200, ']') + "}"), "3.0.10");

    testing::TestAssetTable table(std::map<std::string, std::string>{{"/release-source.json", R"({"version":3,"files":[]})"}});
    Options options;
    options.assets = table.assets();
    start_client(options);
    EXPECT_TRUE(fatal_messages.empty());
    ASSERT_TRUE(app->state<Overlay>());
    EXPECT_EQ(app->state<Overlay>()->base, "");
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(SetupStepTest, ClosingThePickerOnlyHidesIt) {
    start_client();
    ASSERT_TRUE(window("picker").show().has_value());
    EXPECT_FALSE(sim.desktop.request_close("picker"));
    EXPECT_FALSE(window("picker").visible());
    EXPECT_FALSE(window("picker").destroyed());
}

TEST_F(SetupStepTest, ClosingTheMainWindowHidesItAndShowsTheWidget) {
    start_client();
    sim.clear_log();
    EXPECT_FALSE(sim.desktop.request_close("main"));
    EXPECT_FALSE(window("main").visible());
    EXPECT_TRUE(window("mini").visible());
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"main.hide", "mini.webview.eval window.__petWidgetVisible?.()",
                                                   "mini.show"}));
}

TEST_F(SetupStepTest, FocusOnTheMainWindowHidesOnlyACompactWidget) {
    start_client();
    for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        app->state<WidgetState>()->mode = mode;
        ASSERT_TRUE(window("mini").show().has_value());
        sim.desktop.user_focus("mini");
        sim.desktop.user_focus("main");
        sim.loop.run_until_idle();
        EXPECT_EQ(window("mini").visible(), mode != 0);
    }
}

TEST_F(SetupStepTest, AMinimisedMainWindowGivesWayToTheWidgetAfterTheCheckDelay) {
    start_client();
    sim.desktop.user_minimize("main");
    sim.loop.advance(199ms);
    EXPECT_TRUE(window("main").visible());
    EXPECT_FALSE(window("mini").visible());
    sim.loop.advance(1ms);
    EXPECT_FALSE(window("main").visible());
    EXPECT_TRUE(window("mini").visible());
}

TEST_F(SetupStepTest, FocusLostWithoutMinimisingChangesNothing) {
    start_client();
    const bool widget_shown = window("mini").visible();
    sim.clear_log();
    sim.desktop.user_focus("mini");
    sim.loop.advance(500ms);
    EXPECT_TRUE(window("main").visible());
    EXPECT_EQ(window("mini").visible(), widget_shown);
    // Nothing was shown, hidden, moved or told to a page.
    EXPECT_EQ(sim.log(), std::vector<std::string>{});
}

TEST_F(SetupStepTest, APageThatStartsLoadingInTheMainWindowResetsTheTools) {
    start_client();
    const auto tools = app->state<ToolsState>();
    tools->store(Json::object(), sim.loop.now());
    const std::uint64_t generation = tools->pulse().generation;
    EXPECT_TRUE(sim.desktop.navigate("main", testing::app_host_url("/")));
    EXPECT_FALSE(tools->has_snapshot());
    EXPECT_EQ(tools->pulse().generation, generation + 1);
}

TEST_F(SetupStepTest, ShareLinksInTheMainWindowGoToTheBrowser) {
    start_client();
    const std::string share = "https://" + std::string(build_settings::share_host_second) + "/s/abc#x";
    sim.clear_log();
    EXPECT_FALSE(sim.desktop.navigate("main", share));
    EXPECT_EQ(window("main").sim_webview().url(), "http://wrenholm.localhost/desktop-bootstrap.html");
    const auto log = sim.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "open_uri " + share), log.end()) << ::testing::PrintToString(log);
}

TEST_F(SetupStepTest, DownloadsOfTheMainWindowGoOnIntoTheDownloadFolder) {
    start_client();
    const DownloadDecision decision = sim.desktop.download("main", {"blob:https://x/1#a.txt", "b.txt"});
    EXPECT_FALSE(decision.cancel);
    EXPECT_EQ(decision.destination, utf8_from_path(sim.system.root() / "Downloads" / "a.txt"));
}

}  // namespace
}  // namespace wrenholm
