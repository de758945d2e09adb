#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "context/window_spec.h"
#include "platform/sim/platform_sim.h"
#include "shell/access_lines.h"
#include "shell/site_files.h"
#include "startup/client_fixture.h"
#include "startup/startup.h"
#include "test_frontend_assets.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

const std::string kLockEntry = ("acquire_startup_lock " + testing::startup_lock_name());
const std::string kReleaseEntry = ("release_startup_lock " + testing::startup_lock_name());

// One launch of the client on a simulated process, with the fatal path and the abandoned lock
// observed instead of ending the test program.
class StartupTest : public ::testing::Test {
protected:
    ClientHooks hooks() {
        ClientHooks result;
        result.on_fatal = [this](const std::string& message) {
            fatal_messages.push_back(message);
            lock_held_at_fatal.push_back(lock_held());
        };
        result.abandon_lock = [this](std::unique_ptr<LockGuard> lock) { abandoned = std::move(lock); };
        result.log = [this](std::string_view line) { log_lines.emplace_back(line); };
        return result;
    }

    int launch(ClientHooks launch_hooks) { return client_main(sim.ports(), test_frontend_assets(), std::move(launch_hooks)); }
    int launch() { return launch(hooks()); }

    [[nodiscard]] bool lock_held() const { return sim.system.locks()->held(std::string(kStartupLockName)); }

    [[nodiscard]] bool logged(std::string_view entry) const {
        const auto log = sim.log();
        return std::ranges::find(log, entry) != log.end();
    }

    PlatformSim sim;
    std::vector<std::string> fatal_messages;
    std::vector<bool> lock_held_at_fatal;
    std::vector<std::string> log_lines;
    std::unique_ptr<LockGuard> abandoned;
};

TEST_F(StartupTest, StartsUnderTheLockBuildsTheContextOnItsThreadAndRunsTheSetupStep) {
    EXPECT_EQ(launch(), EventLoopSim::kStillRunning);
    EXPECT_TRUE(fatal_messages.empty()) << fatal_messages.front();
    const auto log = sim.log();
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], kLockEntry);
    EXPECT_EQ(log[1], "run_with_stack 8388608 app-context");
    EXPECT_EQ(log[2], ("claim_single_instance " + testing::app_id()));
    EXPECT_EQ(log[3], "mini.create");
    EXPECT_EQ(log[4], "picker.create");
    EXPECT_EQ(log[log.size() - 2], kReleaseEntry);
    EXPECT_EQ(log.back(), "release_single_instance");
    EXPECT_FALSE(lock_held());
    EXPECT_EQ(sim.desktop.window_labels(), (std::vector<std::string>{"mini", "picker", "main"}));
    EXPECT_EQ(sim.desktop.sim_window("main")->sim_webview().url(), "http://wrenholm.localhost/desktop-bootstrap.html");
    // The local app origin serves the embedded front end.
    EXPECT_EQ(sim.desktop.fetch_local("/native/picker.html").status, 200);
}

TEST_F(StartupTest, AStartupLockThatCannotBeTakenIsFatal) {
    sim.fail("acquire_startup_lock", "Permission denied (os error 13)");
    EXPECT_EQ(launch(), 101);
    EXPECT_EQ(fatal_messages, std::vector<std::string>{"无法锁定客户端启动流程: Permission denied (os error 13)"});
    EXPECT_FALSE(logged("run_with_stack 8388608 app-context"));
    EXPECT_TRUE(sim.desktop.window_labels().empty());
}

TEST_F(StartupTest, AContextThreadThatCannotStartIsFatalAndGivesUpTheLock) {
    sim.fail("run_with_stack", "Resource temporarily unavailable (os error 11)");
    EXPECT_EQ(launch(), 101);
    EXPECT_EQ(fatal_messages,
              std::vector<std::string>{"unable to create thread with 8MiB stack: Resource temporarily unavailable (os error 11)"});
    EXPECT_FALSE(lock_held());
    EXPECT_FALSE(abandoned);
    EXPECT_FALSE(logged(("claim_single_instance " + testing::app_id())));
}

TEST_F(StartupTest, AFailingContextBuilderEndsTheProcessWithTheLockAbandoned) {
    const std::vector<std::pair<ContextBuilder, std::string>> builders = {
        {[](std::optional<AppContext>&, BuiltinAssets) -> Result<void> { return fail("pattern does not compile"); },
         "the generated context failed during its creation: pattern does not compile"},
        {[](std::optional<AppContext>&, BuiltinAssets) -> Result<void> { throw std::runtime_error("broken"); },
         "the generated context failed during its creation: broken"},
    };
    for (const auto& [builder, message] : builders) {
        SCOPED_TRACE(message);
        fatal_messages.clear();
        ClientHooks launch_hooks = hooks();
        launch_hooks.build_context = builder;
        EXPECT_EQ(launch(std::move(launch_hooks)), 101);
        EXPECT_EQ(fatal_messages, std::vector<std::string>{message});
        // Not released: the next launch gets it only when this process is gone.
        EXPECT_TRUE(lock_held());
        ASSERT_TRUE(abandoned);
        abandoned.reset();
        EXPECT_FALSE(lock_held());
    }
}

TEST_F(StartupTest, ALaterLaunchHandsOverAndEndsWithZeroLeavingTheLockToTheSystem) {
    sim.system.set_single_instance_role(SingleInstanceRole::HandedOver);
    EXPECT_EQ(launch(), 0);
    EXPECT_TRUE(fatal_messages.empty());
    EXPECT_TRUE(sim.desktop.window_labels().empty());
    EXPECT_TRUE(lock_held());
    EXPECT_TRUE(abandoned);
}

TEST_F(StartupTest, ASingleInstanceClaimThatFailsIsFatalAfterTheLockIsGivenUp) {
    sim.fail("claim_single_instance", "Address in use (os error 98)");
    EXPECT_EQ(launch(), 101);
    EXPECT_EQ(fatal_messages, std::vector<std::string>{"error while running application: Address in use (os error 98)"});
    EXPECT_EQ(lock_held_at_fatal, std::vector<bool>{false});
    EXPECT_TRUE(sim.desktop.window_labels().empty());
}

TEST_F(StartupTest, AFatalSetupErrorEndsWith101AndTheLockGivenUp) {
    sim.fail("create_tray", "no tray host");
    EXPECT_EQ(launch(), 101);
    EXPECT_EQ(fatal_messages,
              std::vector<std::string>{"Failed to setup app: error encountered during setup hook: no tray host"});
    EXPECT_EQ(lock_held_at_fatal, std::vector<bool>{false});
}

TEST_F(StartupTest, AnAutostartLaunchShowsOnlyTheWidget) {
    sim.system.set_args({"/opt/wrenholm/wrenholm", "--autostart"});
    launch();
    EXPECT_FALSE(sim.desktop.sim_window("main")->visible());
    EXPECT_TRUE(sim.desktop.sim_window("mini")->visible());
}

// The running client receives later launches on its loop, which runs on a thread of its own here.
TEST_F(StartupTest, ALaterLaunchBringsTheMainWindowForwardUnlessItIsAnAutostart) {
    sim.system.set_args({"/opt/wrenholm/wrenholm", "--autostart"});
    sim.loop.set_block_when_idle(true);
    std::atomic<int> code{0};
    std::thread client([&] { code = launch(); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((!sim.system.single_instance_claimed() || lock_held() || !logged(kReleaseEntry)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    if (!logged(kReleaseEntry)) {
        sim.loop.post([&] { sim.loop.exit(0); });
        client.join();
        FAIL() << "the client did not finish its setup step";
    }

    bool visible_after_autostart = true;
    EXPECT_TRUE(sim.system.second_launch({"/opt/wrenholm/wrenholm", "--autostart"}, "/tmp"));
    sim.loop.post([&] { visible_after_autostart = sim.desktop.sim_window("main")->visible(); });
    EXPECT_TRUE(sim.system.second_launch({"/opt/wrenholm/wrenholm", "--autostart=1"}, "/tmp"));
    sim.loop.post([&] { sim.loop.exit(0); });
    client.join();

    EXPECT_EQ(code.load(), 0);
    EXPECT_FALSE(visible_after_autostart);
    EXPECT_TRUE(sim.desktop.sim_window("main")->visible());
    EXPECT_EQ(sim.desktop.focused_window(), "main");
    EXPECT_FALSE(sim.desktop.sim_window("mini")->visible());
    EXPECT_FALSE(sim.system.single_instance_claimed());
}

class SecondInstanceTest : public testing::ClientFixture {};

TEST_F(SecondInstanceTest, OnlyTheExactAutostartArgumentKeepsTheScreenAsItIs) {
    start_client();
    struct Case {
        std::vector<std::string> args;
        bool shows_main;
    };
    const std::vector<Case> cases = {
        {{"/opt/wrenholm/wrenholm"}, true},
        {{"/opt/wrenholm/wrenholm", "--autostart"}, false},
        {{"/opt/wrenholm/wrenholm", "--flag", "--autostart"}, false},
        {{"/opt/wrenholm/wrenholm", "--autostart=1"}, true},
        {{"/opt/wrenholm/wrenholm", "--AUTOSTART"}, true},
        {{"/opt/wrenholm/wrenholm", " --autostart"}, true},
        {{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no args" : c.args.back());
        ASSERT_TRUE(window("main").hide().has_value());
        ASSERT_TRUE(window("mini").show().has_value());
        sim.clear_log();
        on_second_instance(*app, c.args, "/somewhere");
        EXPECT_EQ(window("main").visible(), c.shows_main);
        EXPECT_EQ(window("mini").visible(), !c.shows_main);
        if (!c.shows_main) {
            EXPECT_TRUE(sim.log().empty());
        }
    }
}

class LocalOriginTest : public testing::ClientFixture {};

// From the desktop's request to the embedded lookup: the path reaches the lookup still encoded, and
// the lookup decodes it once.
TEST_F(LocalOriginTest, PercentEscapesAreDecodedOnceOnTheWayToTheLookup) {
    start_client();
    const struct {
        std::string target;
        int status;
        std::string body_start;
    } cases[] = {
        {"/a%2541.txt", 200, "stored under a name that holds a percent sign"},
        {"/a%2541.txt?x=%41#%42", 200, "stored under a name that holds a percent sign"},
        {"/robots%2Etxt", 200, "User-agent: *"},
        // Decoded once this is "/aA.txt", which is no file: the start page answers.
        {"/a%41.txt", 200, "<!doctype html>"},
    };
    const std::string start_page = sim.desktop.fetch_local("/index.html").body.bytes();
    for (const auto& c : cases) {
        const LocalResponse response = sim.desktop.fetch_local(c.target);
        EXPECT_EQ(response.status, c.status) << c.target;
        if (c.body_start == "<!doctype html>") {
            EXPECT_EQ(response.body.bytes(), start_page) << c.target;
        } else {
            EXPECT_TRUE(response.body.bytes().starts_with(c.body_start)) << c.target << ": " << response.body.bytes().substr(0, 80);
        }
    }
}

// The bootstrap page's line labels come from the build settings, through a script of the local origin.
TEST_F(LocalOriginTest, ServesTheLineHostsOfTheBuildSettings) {
    start_client();
    const LocalResponse script = sim.desktop.fetch_local("/client-line-hosts.js?v=1");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.mime_type, "text/javascript");
    EXPECT_EQ(script.body.bytes(), line_hosts_script(build_settings::main_host, build_settings::app_host));
    EXPECT_NE(script.body.bytes().find("\"" + std::string(build_settings::main_host) + "\""), std::string::npos);
}

// The crawler files name the main host of the build settings, under the lookup's own key rules.
TEST_F(LocalOriginTest, ServesTheCrawlerFilesOfTheBuildSettings) {
    start_client();
    const struct {
        std::string target;
        std::string type;
        std::string body;
    } cases[] = {
        {"/robots.txt", "text/plain", robots_txt(build_settings::main_host)},
        {"/robots%2Etxt?x=1", "text/plain", robots_txt(build_settings::main_host)},
        {"/sitemap.xml", "text/xml", sitemap_xml(build_settings::main_host)},
        {"//sitemap.xml/", "text/xml", sitemap_xml(build_settings::main_host)},
    };
    for (const auto& c : cases) {
        const LocalResponse response = sim.desktop.fetch_local(c.target);
        EXPECT_EQ(response.status, 200) << c.target;
        EXPECT_EQ(response.mime_type, c.type) << c.target;
        EXPECT_EQ(response.body.bytes(), c.body) << c.target;
        EXPECT_NE(response.body.bytes().find(testing::main_host_url("/")),
                  std::string::npos)
            << c.target;
    }
}

TEST(AppSetupFromContext, TakesTheWindowsMarkedForCreationTheBridgeAndTheRuntimeAuthority) {
    std::optional<AppContext> context;
    ASSERT_TRUE(app_context(context, test_frontend_assets()).has_value());
    const AppSetup setup = app_setup_from(*context, "http://wrenholm.localhost", nullptr);
    EXPECT_EQ(setup.identifier, testing::app_id());
    EXPECT_EQ(setup.product_name, "萤石课苑");
    EXPECT_EQ(setup.version, "3.0.10");
    ASSERT_EQ(setup.startup_windows.size(), 2u);
    EXPECT_EQ(setup.startup_windows[0].label, "mini");
    EXPECT_EQ(setup.startup_windows[1].label, "picker");
    EXPECT_EQ(setup.bridge_scripts.size(), 3u);
    ASSERT_TRUE(setup.access);
    EXPECT_TRUE(setup.access->check("move_widget_by", "mini", "http://wrenholm.localhost/pet-widget.html").has_value());
    const auto refused = setup.access->check("verify_teacher_pin", "mini", "http://wrenholm.localhost/pet-widget.html");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Command verify_teacher_pin not allowed by ACL");
    // The other form of the local origin is not what this desktop serves.
    EXPECT_FALSE(setup.access->check("move_widget_by", "mini", "wrenholm://localhost/pet-widget.html").has_value());
    ASSERT_TRUE(setup.resolve_asset);
    auto page = setup.resolve_asset("/native/picker.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_TRUE(setup.on_command);
    EXPECT_TRUE(setup.on_menu);
}

TEST(WindowSpecFromConfig, CarriesTheConfiguredWindowOver) {
    const auto windows = configured_windows();
    ASSERT_EQ(windows.size(), 3u);
    const WindowSpec mini = window_spec_from(windows[0]);
    EXPECT_EQ(mini.label, "mini");
    EXPECT_EQ(mini.url, "pet-widget.html");
    EXPECT_FALSE(mini.url_is_external);
    EXPECT_FALSE(mini.title.has_value());
    EXPECT_EQ(mini.size, (LogicalSize{100, 100}));
    EXPECT_FALSE(mini.visible);
    EXPECT_FALSE(mini.resizable);
    EXPECT_FALSE(mini.decorations);
    EXPECT_FALSE(mini.shadow);
    EXPECT_TRUE(mini.transparent);
    EXPECT_TRUE(mini.always_on_top);
    EXPECT_TRUE(mini.skip_taskbar);
    EXPECT_FALSE(mini.min_size.has_value());
    EXPECT_FALSE(mini.zoom_hotkeys);

    const WindowSpec main = window_spec_from(windows[1]);
    EXPECT_EQ(main.title, "萤石课苑");
    EXPECT_EQ(main.size, (LogicalSize{1600, 900}));
    EXPECT_TRUE(main.center);
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.decorations);

    const WindowSpec picker = window_spec_from(windows[2]);
    EXPECT_EQ(picker.url, "native/picker.html");
    EXPECT_EQ(picker.min_size, (LogicalSize{420, 480}));
    EXPECT_FALSE(picker.max_size.has_value());
    EXPECT_TRUE(picker.center);

    WindowConfig external = windows[1];
    external.url = WindowPage{WindowPage::Kind::external_url, "about:blank"};
    external.x = 10;
    external.y = 20;
    external.minWidth.reset();
    external.minHeight = 300;
    external.zoomHotkeysEnabled = true;
    const WindowSpec spec = window_spec_from(external);
    EXPECT_TRUE(spec.zoom_hotkeys);
    EXPECT_TRUE(spec.url_is_external);
    EXPECT_EQ(spec.position, (LogicalPosition{10, 20}));
    EXPECT_EQ(spec.min_size, (LogicalSize{0, 300}));
}

TEST(SimSystemThreads, RunWithStackRunsTheBodyOnAnotherThreadAndWaits) {
    PlatformSim sim;
    std::thread::id ran_on;
    ASSERT_TRUE(sim.system.run_with_stack(8 * 1024 * 1024, "worker", [&] { ran_on = std::this_thread::get_id(); }));
    EXPECT_NE(ran_on, std::thread::id());
    EXPECT_NE(ran_on, std::this_thread::get_id());
    sim.fail("run_with_stack", "no threads");
    bool ran = false;
    const auto failed = sim.system.run_with_stack(1, "worker", [&] { ran = true; });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "no threads");
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace wrenholm
