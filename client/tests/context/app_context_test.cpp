#include <gtest/gtest.h>

#include <optional>

#include "build_settings.h"
#include "context/app_context.h"
#include "context/bridge_scripts.h"
#include "test_frontend_assets.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

TEST(AppContext, BuildFillsTheSlotWithEveryPart) {
    std::optional<AppContext> slot;
    auto built = app_context(slot, test_frontend_assets());
    ASSERT_TRUE(built.has_value()) << built.error().message;
    ASSERT_TRUE(slot.has_value());
    const AppContext& context = *slot;

    EXPECT_EQ(context.config.product_name, "萤石课苑");
    EXPECT_EQ(context.config.identifier, testing::app_id());
    EXPECT_EQ(context.config.app.windows.size(), 3u);
    EXPECT_EQ(to_string(context.package_info.version), "3.0.10");

    ASSERT_TRUE(context.default_window_icon.has_value());
    // The pixels are used where they lie in the program's constant data.
    EXPECT_EQ(context.default_window_icon->rgba.data(), icon_data::default_window_icon_rgba().data());
    EXPECT_FALSE(context.config.app.tray_icon);

    EXPECT_EQ(context.runtime_authority.table().allowed_commands.size(), 121u);
    EXPECT_EQ(context.runtime_authority.manifests().size(), 13u);
    const std::string online = testing::main_host_url("/");
    EXPECT_TRUE(context.runtime_authority.check("overlay_apply", "main", online, "wrenholm://localhost").has_value());
    EXPECT_FALSE(context.runtime_authority.check("overlay_apply", "main", "wrenholm://localhost/", "wrenholm://localhost").has_value());

    EXPECT_TRUE(context.assets.get("/index.html").has_value());
    EXPECT_EQ(context.bridge_scripts, bridge_scripts());
}

}  // namespace
}  // namespace wrenholm
