#include "context/app_config.h"

#include <string>

#include "build_settings.h"
#include "context/access_table_data.h"

namespace wrenholm {

nlohmann::json updater_settings() {
    // nlohmann::json keeps object keys in a std::map, so the object serialises with its keys in
    // byte order, as the update checker expects.
    nlohmann::json settings = nlohmann::json::object();
    settings["endpoints"] = nlohmann::json::array(
        {"https://" + std::string(build_settings::main_host) + "/updates/windows/online/latest.json"});
    settings["pubkey"] = std::string(build_settings::update_pubkey);
    settings["windows"] = nlohmann::json{{"installMode", "passive"}};
    return settings;
}

AppConfig make_app_config() {
    AppConfig config;
    config.product_name = "萤石课苑";
    config.version = std::string(build_settings::package_version);
    config.identifier = "cn.quorvane.wrenholm";

    config.app.windows = configured_windows();
    for (auto id : access_data::capability_identifiers()) config.app.security.capabilities.emplace_back(id);

    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
    config.build.frontend_folder = "../frontend-online";
    config.plugins.emplace("updater", updater_settings());
    return config;
}

}  // namespace wrenholm
