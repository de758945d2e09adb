#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "build_settings.h"
#include "companions/tools_state.h"
#include "context/embedded_asset.h"
#include "delivery/asset_responder.h"
#include "delivery/overlay.h"
#include "delivery/release_manifest.h"
#include "delivery/resource_delivery.h"
#include "delivery/resource_manifest.h"
#include "shell/shell_context.h"
#include "shell/shell_fixture.h"
#include "shell/test_asset_table.h"
#include "frontend_assets.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;
using testing::ShellFixture;

class ResourceDeliveryTest : public ShellFixture {
protected:
    void start_with(const std::map<std::string, std::string>& files, bool with_overlay = true) {
        table = std::make_unique<testing::TestAssetTable>(files);
        start_with(table->assets(), with_overlay);
    }

    void start_with(const BuiltinAssets& assets, bool with_overlay = true) {
        start();
        auto context = std::make_shared<ShellContext>();
        context->assets = assets;
        app->manage(context);
        if (with_overlay) app->manage(init_overlay(*app, ""));
        sim.clear_log();
    }

    Result<void> deliver() {
        auto result = start_resource_delivery(*app, window("main"));
        sim.loop.run_until_idle();
        return result;
    }

    [[nodiscard]] bool webview_touched() const {
        for (const std::string& entry : sim.log()) {
            if (entry.starts_with("main.webview.")) return true;
        }
        return false;
    }

    std::unique_ptr<testing::TestAssetTable> table;
};

TEST_F(ResourceDeliveryTest, SetsUpTheMainWebViewAtOnce) {
    start_with({{"/release-source.json", R"({"version":"3.0.10","files":[{"file":"index.html"}]})"}});
    ASSERT_TRUE(deliver().has_value());
    EXPECT_EQ(window("main").sim_webview().resource_filters().size(), 2u);
    EXPECT_TRUE(window("main").sim_webview().has_resource_handler());
    EXPECT_EQ(window("main").sim_webview().url(), "http://wrenholm.localhost/desktop-bootstrap.html");
}

TEST_F(ResourceDeliveryTest, FailsBeforeTouchingTheWebViewInTheOrderOfItsChecks) {
    struct Case {
        std::map<std::string, std::string> files;
        std::string failing_operation;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {{}, "", "asset not found: release-source.json"},
        {{{"/index.html", "<p>"}}, "", "asset not found: release-source.json"},
        {{{"/release-source.json", R"({"files":["index.html"]})"}}, "app_data_dir", "JSON error: "},
        {{{"/release-source.json", R"({"files":[]})"}}, "app_data_dir", "unknown path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error_start);
        start_with(c.files);
        if (!c.failing_operation.empty()) sim.fail(c.failing_operation, "unknown path");
        auto result = deliver();
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().message.starts_with(c.error_start)) << result.error().message;
        EXPECT_FALSE(webview_touched());
        if (!c.failing_operation.empty()) sim.heal(c.failing_operation);
    }
}

TEST_F(ResourceDeliveryTest, AMissingOverlayIsFatal) {
    start_with({{"/release-source.json", R"({"files":[]})"}}, false);
    EXPECT_TRUE(deliver().has_value());
    EXPECT_EQ(fatal_messages, std::vector<std::string>{"the overlay is not registered"});
    EXPECT_FALSE(webview_touched());
}

// The shipped front end on the simulated main web view: each file of its release set that a page may
// ask for is answered from the embedded table, byte for byte; everything else goes to the network.
TEST_F(ResourceDeliveryTest, AnswersTheShippedFrontEndFromTheEmbeddedTable) {
    const BuiltinAssets& assets = frontend_assets();
    start_with(assets);
    ASSERT_TRUE(deliver().has_value());
    const auto release = read_release_manifest(resolve_embedded_asset(assets, kReleaseSourceFile)->bytes);
    ASSERT_TRUE(release.has_value());
    ASSERT_FALSE(release->files.empty());

    const std::string origin = "https://" + std::string(build_settings::main_host) + "/";
    for (const File& entry : release->files) {
        SCOPED_TRACE(entry.file);
        const auto outcome = sim.desktop.request("main", "GET", origin + entry.file);
        if (!map_request_to_asset_path("GET", origin + entry.file)) {
            EXPECT_EQ(outcome->state, SimResourceOutcome::State::Network);
            continue;
        }
        ASSERT_EQ(outcome->state, SimResourceOutcome::State::Responded);
        const auto file = resolve_embedded_asset(assets, entry.file);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(outcome->response.status, 200);
        EXPECT_EQ(outcome->response.headers,
                  (HeaderList{{"Content-Type", file->mime_type},
                              {"Content-Length", std::to_string(file->bytes.size())},
                              {"Cache-Control", "no-store"},
                              {"X-Quorvane-Asset", "bundled"}}));
        EXPECT_TRUE(outcome->response.body == file->bytes);
    }
    const auto home = sim.desktop.request("main", "HEAD", origin);
    ASSERT_EQ(home->state, SimResourceOutcome::State::Responded);
    EXPECT_EQ(home->response.headers.front(), (HeaderList::value_type{"Content-Type", "text/html"}));
    EXPECT_TRUE(home->response.body == "");
    EXPECT_EQ(sim.desktop.request("main", "GET", origin + "no-such-file.js")->state, SimResourceOutcome::State::Network);
    EXPECT_EQ(sim.desktop.request("main", "GET", "https://elsewhere.example/index.html")->state,
              SimResourceOutcome::State::Network);
}

TEST_F(ResourceDeliveryTest, AnOnlineResourceOfTheShippedManifestWaitsForTheCacheAndIsAnsweredLater) {
    const BuiltinAssets& assets = frontend_assets();
    start_with(assets);
    ASSERT_TRUE(deliver().has_value());
    const auto manifest =
        parse_resource_manifest(resolve_embedded_asset(assets, kClientResourceManifestFile)->bytes);
    ASSERT_TRUE(manifest.has_value());
    ASSERT_FALSE(manifest->files.empty());
    const std::string& path = manifest->files.begin()->first;

    // Neither host is scripted, so the cache cannot fetch the file: the page gets the fixed 503,
    // not the network and not a request left hanging.
    const auto outcome =
        sim.desktop.request("main", "GET", "https://" + std::string(build_settings::main_host) + path);
    EXPECT_EQ(outcome->state, SimResourceOutcome::State::Pending);
    sim.workers.run_executor("online");
    sim.loop.run_until_idle();
    ASSERT_EQ(outcome->state, SimResourceOutcome::State::Responded);
    EXPECT_EQ(outcome->response.status, 503);
    EXPECT_EQ(outcome->response.reason, "Unavailable");
    EXPECT_TRUE(outcome->response.body == "Resource unavailable. Please reconnect and retry.");
}

}  // namespace
}  // namespace wrenholm
