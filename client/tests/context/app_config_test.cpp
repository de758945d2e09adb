#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "build_settings.h"
#include "context/app_config.h"
#include "context/package_info.h"
#include "context/window_config.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

TEST(AppConfig, UpdaterSettingsAreTheExactCompactObject) {
    const AppConfig config = make_app_config();
    ASSERT_EQ(config.plugins.size(), 1u);
    ASSERT_TRUE(config.plugins.contains("updater"));
    EXPECT_EQ(to_json_compact(config.plugins.at("updater")),
              "{\"endpoints\":[\"https://" + std::string(build_settings::main_host) +
                  "/updates/windows/online/latest.json\"],\"pubkey\":\"" + std::string(build_settings::update_pubkey) +
                  "\",\"windows\":{\"installMode\":\"passive\"}}");
}

// The key is a build setting; whatever value a build gives it must still be a minisign public key
// in the form the update checker reads.
TEST(AppConfig, UpdatePublicKeyIsBase64OfAMinisignPublicKey) {
    const std::string_view setting = build_settings::update_pubkey;
    EXPECT_EQ(setting.size(), 152u);
    auto text = base64_decode(setting);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    ASSERT_EQ(text->size(), 114u);
    ASSERT_EQ(text->back(), '\n');
    auto line_break = text->find('\n');
    ASSERT_NE(line_break, text->size() - 1) << "two lines expected";
    EXPECT_TRUE(text->starts_with("untrusted comment: "));
    auto key = base64_decode(std::string_view(*text).substr(line_break + 1, text->size() - line_break - 2));
    ASSERT_TRUE(key.has_value()) << key.error().message;
    ASSERT_EQ(key->size(), 42u);  // algorithm tag, key id, Ed25519 public key
    EXPECT_EQ(key->substr(0, 2), "Ed");
}

TEST(AppConfig, CarriesIdentitySecurityAndPackagingSettings) {
    const AppConfig config = make_app_config();
    EXPECT_EQ(config.product_name, "萤石课苑");
    EXPECT_EQ(config.version, "3.0.10");
    EXPECT_EQ(config.identifier, testing::app_id());
    EXPECT_FALSE(config.main_binary_name);
    EXPECT_FALSE(config.schema);

    const auto& security = config.app.security;
    EXPECT_FALSE(security.content_security_policy);
    EXPECT_FALSE(security.freeze_prototype);
    EXPECT_FALSE(security.asset_protocol_enabled);
    EXPECT_EQ(security.pattern, IpcPattern::plain);
    EXPECT_EQ(security.capabilities,
              (std::vector<std::string>{"desktop-online", "desktop-online-widget", "desktop-online-overlay",
                                        "desktop-online-classroom-tools", "desktop-online-pet-input",
                                        "desktop-online-pet-owner"}));

    EXPECT_FALSE(config.app.tray_icon);
    EXPECT_TRUE(config.app.global_page_bridge);
    EXPECT_FALSE(config.app.macos_private_api);
    EXPECT_FALSE(config.app.gtk_application_id);
    EXPECT_EQ(config.build.frontend_folder, "../frontend-online");
    EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png", "icons/icon.icns",
                                                             "icons/icon.ico"}));
    EXPECT_EQ(config.app.windows, configured_windows());
}

TEST(PackageInfo, ReportsTheProductAndItsSemanticVersion) {
    auto info = make_package_info();
    ASSERT_TRUE(info.has_value()) << info.error().message;
    EXPECT_EQ(info->name, "萤石课苑");
    EXPECT_EQ(info->version, (SemVer{3, 0, 10, "", ""}));
    EXPECT_EQ(info->authors, "");
    EXPECT_EQ(info->description, "");
    EXPECT_EQ(info->package_name, "wrenholm-launcher");
}

// Each record differs from the framework's defaults in the keys set here, and only in those.
TEST(ConfiguredWindows, AreMiniMainPickerWithTheirSettings) {
    WindowConfig mini;
    mini.label = "mini";
    mini.url = {WindowPage::Kind::app_path, "pet-widget.html"};
    mini.width = 100;
    mini.height = 100;
    mini.visible = false;
    mini.resizable = false;
    mini.decorations = false;
    mini.shadow = false;
    mini.transparent = true;
    mini.alwaysOnTop = true;
    mini.skipTaskbar = true;

    WindowConfig main;
    main.label = "main";
    main.url = {WindowPage::Kind::app_path, "desktop-bootstrap.html"};
    main.title = "萤石课苑";
    main.create = false;
    main.width = 1600;
    main.height = 900;
    main.center = true;

    WindowConfig picker;
    picker.label = "picker";
    picker.url = {WindowPage::Kind::app_path, "native/picker.html"};
    picker.title = "选择悬浮窗图片";
    picker.width = 520;
    picker.height = 640;
    picker.minWidth = 420;
    picker.minHeight = 480;
    picker.center = true;
    picker.visible = false;

    const auto windows = configured_windows();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0], mini);
    EXPECT_EQ(windows[1], main);
    EXPECT_EQ(windows[2], picker);

    // The defaults every record shares.
    for (const auto& w : windows) {
        SCOPED_TRACE(w.label);
        EXPECT_TRUE(w.focus && w.focusable && w.maximizable && w.minimizable && w.closable);
        EXPECT_TRUE(w.dragDropEnabled && w.allowLinkPreview && w.generalAutofillEnabled);
        EXPECT_FALSE(w.fullscreen || w.maximized || w.alwaysOnBottom || w.visibleOnAllWorkspaces ||
                     w.contentProtected || w.hiddenTitle || w.acceptFirstMouse);
        EXPECT_FALSE(w.incognito || w.zoomHotkeysEnabled || w.browserExtensionsEnabled || w.useHttpsScheme ||
                     w.javascriptDisabled || w.disableInputAccessoryView);
        EXPECT_EQ(w.scrollBarStyle, ScrollBarStyle::default_style);
        EXPECT_EQ(w.titleBarStyle, TitleBarStyle::visible);
        EXPECT_FALSE(w.x || w.y || w.maxWidth || w.maxHeight || w.preventOverflow || w.theme ||
                     w.trafficLightPosition || w.windowEffects || w.windowClassname || w.tabbingIdentifier ||
                     w.parent || w.devtools || w.backgroundColor || w.backgroundThrottling || w.userAgent ||
                     w.additionalBrowserArgs || w.proxyUrl || w.dataDirectory || w.dataStoreIdentifier ||
                     w.activityName || w.createdByActivityName || w.requestedBySceneIdentifier);
    }
}

}  // namespace
}  // namespace wrenholm
