#pragma once

// The application configuration: identity, windows, security settings, build and packaging
// settings and the settings of the framework's plugins. Constant: the same on every run.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "context/window_config.h"

namespace wrenholm {

enum class IpcPattern : std::uint8_t {
    plain,      // pages post command messages straight to the native side
    isolation,  // an isolating frame checks every message first (not used)
};

struct SecuritySettings {
    // Absent: local pages are served without a Content-Security-Policy header.
    std::optional<std::string> content_security_policy;
    bool freeze_prototype = false;
    // No local files are served through an asset protocol.
    bool asset_protocol_enabled = false;
    IpcPattern pattern = IpcPattern::plain;
    // Capability identifiers whose grants make up the access table, in the order the
    // configuration names them.
    std::vector<std::string> capabilities;
};

struct AppSettings {
    std::vector<WindowConfig> windows;
    SecuritySettings security;
    std::optional<std::string> tray_icon;  // absent: the shell makes its own tray icon
    bool global_page_bridge = true;        // the bridge scripts give every page window.__WRENHOLM__
    bool macos_private_api = false;
    bool gtk_application_id = false;
};

struct BuildSettings {
    // The folder the embedded front end is built from, relative to the client's folder.
    std::string frontend_folder;
};

struct PackagingSettings {
    std::vector<std::string> icons;
};

// Plugin name to its settings, ordered by the bytes of the name.
using PluginSettings = std::map<std::string, Json, std::less<>>;

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
    AppSettings app;
    BuildSettings build;
    PackagingSettings bundle;
    PluginSettings plugins;
};

// The settings of the update checker: its one endpoint on the maker's main host, the public key
// that verifies update packages, and the installer mode; the keys stand in byte order.
[[nodiscard]] Json updater_settings();

[[nodiscard]] AppConfig make_app_config();

}  // namespace wrenholm
