#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/desktop.h"
#include "framework/event_loop.h"
#include "base/result.h"
#include "platform/gtk/resource_routing.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitDownload WebKitDownload;

namespace wrenholm {

class LocalScheme;
class LoopbackProxy;
struct LoopbackProxyOptions;
class WindowGtk;

struct DesktopGtkOptions {
    // Where WebKit keeps cookies, local storage and caches; empty: nothing is kept (an ephemeral context).
    std::filesystem::path website_data_dir;
    // Where tray icon files go; empty: default_tray_icon_folder().
    std::filesystem::path tray_icon_folder;
    // Set: every web view prints its top-frame loads on standard output, timed from this instant, and
    // lets WebKit write its pages' console messages (report_loads). A diagnostic trace for tests and
    // start-up measurements.
    std::optional<std::chrono::steady_clock::time_point> load_report_origin;
    // Set: web views record from WebKit's made-up capture devices, not the machine's (for tests that
    // record without a microphone).
    bool mock_capture_devices = false;
};

// The Linux desktop on GTK 3 and WebKitGTK 4.1 (X11). All web views share one web context, on which the
// local app origin's scheme is registered and WebKit reports downloads. Loop thread only, except where
// a method says otherwise. GTK must have been started (start_gtk_on_x11) before one is made, and the
// loop must outlive it and everything it makes. Its windows close when it goes, even those still held.
class DesktopGtk final : public Desktop {
public:
    DesktopGtk(EventLoop& loop, DesktopGtkOptions options);
    ~DesktopGtk() override;
    DesktopGtk(const DesktopGtk&) = delete;
    DesktopGtk& operator=(const DesktopGtk&) = delete;

    [[nodiscard]] std::string local_origin() const override;
    Result<std::vector<Monitor>> monitors() const override;
    Result<std::optional<Monitor>> primary_monitor() const override;

    // For the loopback proxy, from any thread: hands a request to the web view window_for_resource
    // names. The sink gets the answer on the loop
    // thread; with no matching view, or when the handler leaves it, it gets none (fetch it upstream).
    void route_resource_request(WebResourceRequest request, ResourceAnswerSink sink);

    [[nodiscard]] WebKitWebContext* web_context() const;

    // Starts the loopback proxy that every web view of this desktop's web context goes through, and
    // makes the context trust the proxy's certificate for exactly the terminated hosts, so that requests
    // to them reach the resource handlers (route_resource_request) under their https origin. Options
    // without a certificate get one made now. Once only; the proxy stops with the desktop.
    Result<void> start_loopback_proxy(LoopbackProxyOptions options);
    // The running proxy's port; 0 before it starts.
    [[nodiscard]] std::uint16_t loopback_proxy_port() const;
    // The Proxy-Authorization value the loopback proxy takes; empty while it does not run.
    [[nodiscard]] std::string loopback_proxy_authorization() const;

protected:
    void install_hooks_impl(DesktopHooks hooks) override;
    Result<std::shared_ptr<Window>> create_window_impl(const WindowSpec& spec, const WindowStart& start) override;
    Result<std::shared_ptr<Menu>> create_menu_impl(const std::vector<MenuItemSpec>& items) override;
    Result<std::shared_ptr<Tray>> create_tray_impl(const TraySpec& spec, std::shared_ptr<Menu> menu) override;

private:
    static void on_download_started(WebKitWebContext* context, WebKitDownload* download, void* self);
    // Hands a request to the handler of the view that wants it, on the loop thread; from any thread.
    static void route_to_handler(EventLoop& loop, std::weak_ptr<DesktopGtk*> desktop_slot, WebResourceRequest request,
                                 ResourceAnswerSink sink);
    // The hooks as installed; menus read them when an item is chosen, web views when they are made.
    struct HookSlot {
        std::shared_ptr<const DesktopHooks> hooks = std::make_shared<const DesktopHooks>();
    };

    EventLoop& loop_;
    DesktopGtkOptions options_;
    std::shared_ptr<HookSlot> hooks_ = std::make_shared<HookSlot>();
    struct Native;  // the web context and its signal, kept out of this header so that it needs no GLib
    std::unique_ptr<LocalScheme> local_scheme_;
    std::unique_ptr<Native> native_;
    std::unique_ptr<LoopbackProxy> proxy_;
    // Tasks this desktop posts hold it weakly: the loop may outlive it.
    std::shared_ptr<DesktopGtk*> self_ = std::make_shared<DesktopGtk*>(this);
};

}  // namespace wrenholm
