#pragma once

// The configured windows: one record per window that the framework builds from configuration.
// Members carry the configuration keys' names so that a record reads like its configuration.
// The in-class values are the framework's defaults for a key that a configuration leaves out.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// LogicalSize and LogicalPosition are the framework's, so that a record converts to a window spec.
#include "framework/geometry.h"

namespace wrenholm {

// Where a window's web view starts: most windows open a page the program carries (a path, answered
// on the local app origin, so that they work offline), a few an address on the web.
struct WindowPage {
    enum class Kind : std::uint8_t { app_path, external_url };
    Kind kind = Kind::app_path;
    std::string text = "index.html";

    friend bool operator==(const WindowPage&, const WindowPage&) = default;
};

// true/false, or a margin to keep from the work area's edges.
using PreventOverflow = std::variant<bool, LogicalSize>;

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class WindowTheme : std::uint8_t { light, dark };
enum class TitleBarStyle : std::uint8_t { visible, transparent, overlay };
enum class BackgroundThrottling : std::uint8_t { disabled, suspend, throttle };
enum class ScrollBarStyle : std::uint8_t { default_style, fluent_overlay };

// Window effects belong to other desktops; no record sets them, so the set is kept by name only.
struct WindowEffects {
    std::vector<std::string> effects;
    friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

struct WindowConfig {
    // Identity and page.
    std::string label{};
    WindowPage url{};
    std::optional<std::string> title{};  // absent: the framework's default title
    bool create = true;

    // Position and size, logical pixels.
    std::optional<double> x{};
    std::optional<double> y{};
    double width = 800;
    double height = 600;
    std::optional<double> minWidth{};
    std::optional<double> minHeight{};
    std::optional<double> maxWidth{};
    std::optional<double> maxHeight{};
    std::optional<PreventOverflow> preventOverflow{};
    bool center = false;

    // Window behaviour and appearance.
    bool visible = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool focus = true;
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool acceptFirstMouse = false;
    TitleBarStyle titleBarStyle = TitleBarStyle::visible;
    std::optional<WindowEffects> windowEffects{};
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool alwaysOnTop = false;
    bool alwaysOnBottom = false;
    bool skipTaskbar = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool hiddenTitle = false;
    std::optional<WindowTheme> theme{};
    std::optional<LogicalPosition> trafficLightPosition{};
    std::optional<std::string> windowClassname{};
    std::optional<std::string> tabbingIdentifier{};
    std::optional<std::string> parent{};

    // Web view settings.
    bool useHttpsScheme = false;
    bool dragDropEnabled = true;
    bool incognito = false;
    bool javascriptDisabled = false;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool allowLinkPreview = true;
    bool disableInputAccessoryView = false;
    bool generalAutofillEnabled = true;
    std::optional<bool> devtools{};
    std::optional<Rgba> backgroundColor{};
    std::optional<BackgroundThrottling> backgroundThrottling{};
    ScrollBarStyle scrollBarStyle = ScrollBarStyle::default_style;
    std::optional<std::string> userAgent{};
    std::optional<std::string> additionalBrowserArgs{};
    std::optional<std::string> activityName{};
    std::optional<std::string> createdByActivityName{};
    std::optional<std::string> requestedBySceneIdentifier{};
    std::optional<std::string> proxyUrl{};
    std::optional<std::filesystem::path> dataDirectory{};
    std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier{};

    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

// The three configured windows in their fixed order: "mini", "main", "picker".
[[nodiscard]] std::vector<WindowConfig> configured_windows();

}  // namespace wrenholm
