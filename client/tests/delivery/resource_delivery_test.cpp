#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "build_settings.h"
#include "companions/tools_state.h"
#include "delivery/overlay.h"
#include "delivery/release_manifest.h"
#include "delivery/resource_delivery.h"
#include "shell/shell_context.h"
#include "shell/shell_fixture.h"
#include "shell/test_asset_table.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;
using testing::ShellFixture;

class ResourceDeliveryTest : public ShellFixture {
protected:
    void start_with(const std::map<std::string, std::string>& files, bool with_overlay = true) {
        table = std::make_unique<testing::TestAssetTable>(files);
        start();
        auto context = std::make_shared<ShellContext>();
        context->assets = table->assets();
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

}  // namespace
}  // namespace wrenholm
