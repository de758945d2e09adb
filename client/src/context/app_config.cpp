#include "context/app_config.h"

#include <string>

#include "build_settings.h"
#include "context/access_table_data.h"

namespace wrenholm {

Json updater_settings() {
    // Json keeps members in insertion order; they are inserted in byte order, the order in which
    // the update checker's settings are written.
    Json settings = Json::object();
    settings["endpoints"] =
        Json::array({"https://" + std::string(build_settings::main_host) + "/updates/windows/online/latest.json"});
    settings["pubkey"] = std::string(build_settings::update_pubkey);
    Json windows = Json::object();
    windows["installMode"] = "passive";
    settings["windows"] = std::move(windows);
    return settings;
}

AppConfig make_app_config() {
    AppConfig config;
    config.product_name = "萤石课苑";
    config.version = std::string(build_settings::package_version);
    config.identifier = std::string(build_settings::app_identifier);

    config.app.windows = configured_windows();
    for (auto id : access_data::capability_identifiers()) config.app.security.capabilities.emplace_back(id);

    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.build.frontend_folder = "../frontend-online";
    config.plugins.emplace("updater", updater_settings());
    return config;
}

}  // namespace wrenholm
