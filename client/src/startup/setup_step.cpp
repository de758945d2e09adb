#include "startup/setup_step.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/json.h"
#include "base/json_shape.h"
#include "base/url.h"
#include "companions/companion_states.h"
#include "companions/download_handler.h"
#include "companions/main_window_events.h"
#include "companions/recording_pages.h"
#include "context/embedded_asset.h"
#include "context/window_spec.h"
#include "delivery/overlay.h"
#include "delivery/release_manifest.h"
#include "delivery/resource_delivery.h"
#include "shell/app_menu.h"
#include "shell/main_webview.h"
#include "shell/settings_file.h"
#include "shell/share_links.h"
#include "shell/shell_context.h"
#include "shell/widget_commands.h"
#include "shell/widget_position.h"
#include "shell/widget_state.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

constexpr std::string_view kBlankPage = "about:blank";

std::uint32_t share_of(std::uint32_t full) {
    const double scaled = static_cast<double>(full) * kMainWindowScreenShare;
    return static_cast<std::uint32_t>(std::floor(std::clamp(scaled, 0.0, 4294967295.0)));
}

// A broken invariant: the process ends through the fatal path. The lock goes when the step
// returns, after the message, as it would while the failure unwinds.
Result<void> stop(App& app, const std::string& message) {
    app.fatal(message);
    return {};
}

void size_main_window(Window& main) {
    const auto monitor = main.current_monitor();
    if (!monitor || !*monitor) return;
    (void)main.set_size(main_window_size(**monitor));
    (void)main.center();
}

}  // namespace

PhysicalSize main_window_size(const Monitor& monitor) {
    return {share_of(monitor.bounds.size.width), share_of(monitor.bounds.size.height)};
}

std::string base_version_from(const std::optional<std::string>& release_source) {
    if (!release_source) return {};
    // Only "version" is read here; the rest of the document is left out, however it is built.
    const auto document = parse_json_strict(*release_source, JsonShape::record({{"version", {}}}));
    if (!document || !document->is_object()) return {};
    const auto version = document->find("version");
    if (version == document->end() || !version->is_string()) return {};
    return version->get<std::string>();
}

WindowSpec main_window_spec(App& app, const WindowConfig& record) {
    WindowConfig copy = record;
    copy.url = WindowPage{WindowPage::Kind::external_url, std::string(kBlankPage)};
    WindowSpec spec = window_spec_from(copy);
    spec.init_scripts.push_back(main_webview_init_script());
    spec.on_page_load = [&app](const PageLoadEvent& event) { on_main_page_load(app, event); };
    spec.on_navigation = [&app](const std::string& url) { return allow_navigation(app, url); };
    DownloadHandlers downloads;
    downloads.requested = [&app](const DownloadRequest& request) { return on_main_download(app, request); };
    downloads.finished = [&app](const DownloadFinished& finished) { on_main_download_finished(app, finished); };
    spec.downloads = std::move(downloads);
    return spec;
}

Result<void> setup_shell(std::unique_ptr<LockGuard> lock, App& app) {
    const auto context = app.state<ShellContext>();
    if (!context) return stop(app, "the application context is not registered");

    // Before anything writes a settings file, the copies that writes stopped half-way left beside them go.
    remove_leftover_settings_copies(app);

    // The shared states come first: handlers of the windows built below look them up.
    app.manage(start_position_debouncer(app));
    app.manage(std::make_shared<WidgetState>());
    register_companion_states(app);

    // The main window stays on "about:blank" until its web view is set up.
    const auto record = std::ranges::find(context->windows, std::string(kMainWindowLabel), &WindowConfig::label);
    if (record == context->windows.end()) return stop(app, std::string(kMainWindowConfigMissing));
    if (!Url::parse(kBlankPage)) return stop(app, "about:blank is not a URL");
    const std::shared_ptr<Window> main =
        WRENHOLM_TRY_TAKE(app.desktop().create_window(main_window_spec(app, *record)));

    // The overlay is settled and registered before resource delivery looks it up.
    std::optional<std::string> release_source;
    if (auto asset = resolve_embedded_asset(context->assets, kReleaseSourceFile)) release_source = std::move(asset->bytes);
    (void)start_overlay(app, base_version_from(release_source));

    // Resource delivery sets the main web view up at once, before the menu and the tray exist.
    WRENHOLM_TRY(start_resource_delivery(app, *main));

    // The menu, and the tray icon that keeps it.
    auto menu = WRENHOLM_TRY_TAKE(build_app_menu(app));
    app.manage(std::make_shared<AppMenuState>(AppMenuState{menu.menu}));
    std::optional<IconImage> icon;
    if (context->default_window_icon) {
        icon = IconImage{context->default_window_icon->rgba, context->default_window_icon->width,
                         context->default_window_icon->height};
    }
    auto tray = WRENHOLM_TRY_TAKE(app.desktop().create_tray(app_tray_spec(icon), menu.menu));
    app.manage(std::make_shared<TrayIcon>(TrayIcon{std::move(tray)}));

    // The windows the rest of the step works on.
    const auto mini = app.window(std::string(kWidgetWindowLabel));
    if (!mini) return stop(app, "window mini not found");
    const auto main_window = app.window(std::string(kMainWindowLabel));
    if (!main_window) return stop(app, "window main not found");
    const auto picker = app.window(std::string(kPickerWindowLabel));
    if (!picker) return stop(app, "window picker not found");
    allow_recording_pages(app, *mini);
    allow_recording_pages(app, *main_window);

    picker->set_event_handler([weak = std::weak_ptr<Window>(picker)](const WindowEvent& event) {
        const auto window = weak.lock();
        return window && on_picker_window_event(*window, event);
    });
    restore_widget_position(app, *mini);
    if (started_by_autostart(app.args())) {
        (void)main_window->hide();
        show_widget(*mini);
    }
    size_main_window(*main_window);

    // The handlers of the widget and the main window come last, so that none runs half set up.
    mini->set_event_handler([&app, weak = std::weak_ptr<Window>(mini)](const WindowEvent& event) {
        if (const auto window = weak.lock()) on_widget_window_event(app, *window, event);
        return false;
    });
    main_window->set_event_handler([&app, mini, weak = std::weak_ptr<Window>(main_window)](const WindowEvent& event) {
        const auto window = weak.lock();
        return window && on_main_window_event(app, mini, window, event);
    });

    // Only now may the next launch go on: it finds this client with its windows.
    lock.reset();
    return {};
}

}  // namespace wrenholm
