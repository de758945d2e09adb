#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "context/app_context.h"
#include "delivery/overlay.h"
#include "delivery/update_package.h"
#include "framework/app.h"
#include "platform/sim/platform_sim.h"
#include "shell/shell_context.h"
#include "startup/setup_step.h"
#include "startup/startup.h"
#include "test_frontend_assets.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;

const std::string kOnlinePage = testing::app_host_url("/");
const std::string kPackageUrl = testing::main_host_url("/overlay/8.zip");

// One run of the simulated client, built as start-up builds it, over the overlay folder that an
// earlier run left (the disk outlives the process).
class ClientRun {
public:
    explicit ClientRun(const fs::path* earlier_overlay = nullptr) {
        if (earlier_overlay != nullptr) {
            fs::create_directories(data_dir());
            fs::copy(*earlier_overlay, overlay_root(), fs::copy_options::recursive);
        }
        const BuiltinAssets assets = test_frontend_assets();
        EXPECT_TRUE(app_context(context, assets).has_value());
        auto lock = sim.system.acquire_startup_lock(std::string(kStartupLockName));
        EXPECT_TRUE(lock.has_value());
        auto slot = std::make_shared<std::unique_ptr<LockGuard>>(std::move(*lock));
        AppSetup setup = app_setup_from(*context, sim.desktop.local_origin(),
                                        [slot](App& running) { return setup_shell(std::move(*slot), running); });
        setup.on_fatal = [](const std::string& message) { ADD_FAILURE() << message; };
        setup.log = [this](std::string_view line) { log_lines.emplace_back(line); };
        app = std::make_unique<App>(sim.ports(), std::move(setup));
        app->manage(std::make_shared<ShellContext>(
            ShellContext{context->config.app.windows, context->default_window_icon, assets}));
        app->run();
        sim.loop.run_until_idle();
        // The bootstrap page sends the main window to the online front end.
        EXPECT_TRUE(sim.desktop.navigate("main", kOnlinePage));
        sim.loop.run_until_idle();
    }

    // A call of the online page in the main window, through the access check and the dispatcher,
    // settled with whatever work it started.
    std::shared_ptr<SimPageCall> page_call(std::string_view command, std::string_view args = "{}") {
        auto call = sim.desktop.page_call("main", command, args);
        do {
            sim.loop.run_until_idle();
        } while (sim.workers.run_executor("update") > 0);
        return call;
    }

    [[nodiscard]] fs::path data_dir() const { return sim.system.root() / "data" / testing::app_id(); }
    [[nodiscard]] fs::path overlay_root() const { return data_dir() / "overlay"; }
    [[nodiscard]] std::shared_ptr<Overlay> overlay() const { return app->state<Overlay>(); }

    PlatformSim sim;
    std::optional<AppContext> context;
    std::unique_ptr<App> app;
    std::vector<std::string> log_lines;
};

TEST(OverlayRoad, APageInstallsAVersionThatTheNextRunConfirms) {
    std::string base;
    auto first = std::make_unique<ClientRun>();
    base = first->overlay()->base;
    ASSERT_FALSE(base.empty());

    const auto package = testing::make_update_package("8", {{"index.html", "<p>new</p>"}}, "[]", base);
    first->sim.http.script(kPackageUrl, testing::body_answer(package.bytes, package.bytes.size()));
    const auto applied = first->page_call(
        "overlay_apply", R"({"url":")" + kPackageUrl + R"(","version":"8","baseVersion":")" + base +
                             R"(","sha256":")" + package.sha256 + R"("})");
    ASSERT_TRUE(applied->settled());
    EXPECT_TRUE(applied->ok) << applied->error();
    EXPECT_EQ(first->sim.http.requested(), std::vector<std::string>{kPackageUrl});
    // The next read of the overlay serves the new version.
    EXPECT_EQ(read_overlay_file(*first->overlay(), "index.html"), "<p>new</p>");
    const auto status = first->page_call("overlay_status");
    EXPECT_EQ(to_json_compact(status->value), R"({"baseVersion":")" + base +
                                                  R"(","currentVersion":"8","pendingVersion":"8","progressSupported":true})");

    // The page has the client restarted; the new run marks the version as seen, and the page,
    // started on it, confirms it.
    const fs::path disk = first->overlay_root();
    ClientRun second(&disk);
    EXPECT_EQ(second.overlay()->state(), (State{base, "8", "", "8", true}));
    EXPECT_EQ(read_overlay_file(*second.overlay(), "index.html"), "<p>new</p>");
    const auto confirmed = second.page_call("overlay_mark_ok");
    ASSERT_TRUE(confirmed->settled());
    EXPECT_TRUE(confirmed->ok) << confirmed->error();
    EXPECT_EQ(second.overlay()->state(), (State{base, "8", "", "", false}));
    EXPECT_TRUE(second.log_lines.empty());
    first.reset();

    // A third run keeps the confirmed version.
    const fs::path confirmed_disk = second.overlay_root();
    ClientRun third(&confirmed_disk);
    EXPECT_EQ(third.overlay()->state(), (State{base, "8", "", "", false}));
}

}  // namespace
}  // namespace wrenholm
