#include "platform/gtk/desktop_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/gtk/adapter_log.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/local_scheme.h"
#include "platform/gtk/menu_gtk.h"
#include "platform/gtk/monitors_gtk.h"
#include "platform/gtk/proxy_server.h"
#include "platform/gtk/tray_gtk.h"
#include "platform/gtk/window_gtk.h"

namespace wrenholm {
namespace {

GObjectRef<WebKitWebContext> make_context(const std::filesystem::path& data_dir) {
    if (data_dir.empty()) return GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    const std::string base = data_dir.string();
    const std::string cache = (data_dir / "cache").string();
    // The context takes a reference of its own.
    const auto manager = GObjectRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    return GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
}

}  // namespace

struct DesktopGtk::Native {
    GObjectRef<WebKitWebContext> context;
    SignalConnection download_started;
};

DesktopGtk::DesktopGtk(EventLoop& loop, DesktopGtkOptions options)
    : Desktop(loop, true), loop_(loop), options_(std::move(options)), native_(std::make_unique<Native>()) {
    native_->context = make_context(options_.website_data_dir);
    local_scheme_ = std::make_unique<LocalScheme>(native_->context.get(), log_sink());
    native_->download_started = connect_signal(native_->context.get(), "download-started", on_download_started, this);
}

DesktopGtk::~DesktopGtk() {
    native_->download_started.disconnect();
    // Windows first, even those that someone still holds: their web views hold the context, whose scheme
    // handler points at local_scheme_. Every window of this desktop is a GTK one.
    for (const auto& window : windows()) static_cast<WindowGtk&>(*window).destroy_now();
    proxy_.reset();
    native_.reset();
}

WebKitWebContext* DesktopGtk::web_context() const { return native_->context.get(); }

void DesktopGtk::install_hooks_impl(DesktopHooks hooks) {
    hooks_->hooks = std::make_shared<const DesktopHooks>(std::move(hooks));
    local_scheme_->set_handler(hooks_->hooks->serve_local);
}

std::string DesktopGtk::local_origin() const { return kLocalOrigin; }

Result<std::vector<Monitor>> DesktopGtk::monitors() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return fail("no display is open");
    return list_monitors(display);
}

Result<std::optional<Monitor>> DesktopGtk::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return fail("no display is open");
    return primary_monitor_of(display);
}

Result<std::shared_ptr<Window>> DesktopGtk::create_window_impl(const WindowSpec& spec, const WindowStart& start) {
    WebKitWebView* related = nullptr;
    if (const auto* other = dynamic_cast<WindowGtk*>(start.share_process_with.get()); other && !other->closed()) {
        related = const_cast<WindowGtk*>(other)->webview_gtk().native();
    }
    WindowGtk::Parts parts{
        native_->context.get(),
        hooks_->hooks,
        options_.load_report_origin,
        related,
        options_.mock_capture_devices,
    };
    return std::shared_ptr<Window>(WindowGtk::create(spec, std::move(parts)));
}

Result<std::shared_ptr<Menu>> DesktopGtk::create_menu_impl(const std::vector<MenuItemSpec>& items) {
    return std::shared_ptr<Menu>(std::make_shared<MenuGtk>(items, menu_choice_sink(), loop_, log_sink()));
}

Result<std::shared_ptr<Tray>> DesktopGtk::create_tray_impl(const TraySpec& spec, std::shared_ptr<Menu> menu) {
    // The desktop hands over only menus it made.
    std::shared_ptr<MenuGtk> native_menu = std::static_pointer_cast<MenuGtk>(std::move(menu));
    const auto folder = options_.tray_icon_folder.empty() ? default_tray_icon_folder() : options_.tray_icon_folder;
    auto tray = WRENHOLM_TRY_TAKE(TrayGtk::create(spec, std::move(native_menu), folder, log_sink()));
    return std::shared_ptr<Tray>(tray);
}

void DesktopGtk::route_resource_request(WebResourceRequest request, ResourceAnswerSink sink) {
    route_to_handler(loop_, self_, std::move(request), std::move(sink));
}

void DesktopGtk::route_to_handler(EventLoop& loop, std::weak_ptr<DesktopGtk*> desktop_slot, WebResourceRequest request,
                                  ResourceAnswerSink sink) {
    loop.post([self = std::move(desktop_slot), &loop, request = std::move(request), sink = std::move(sink)]() mutable {
        auto desktop = self.lock();
        if (!desktop) {
            sink(std::nullopt);
            return;
        }
        auto reply = std::make_unique<LoopResourceReply>(loop, std::move(sink));
        // No view wants it: the reply goes unanswered and sends the request to the network.
        const std::shared_ptr<Window> window = (*desktop)->window_for_resource(request.uri);
        if (!window) return;
        guarded((*desktop)->log_sink(), "the resource handler",
                [&] { window->webview().deliver_resource_request(request, std::move(reply)); });
    });
}

Result<void> DesktopGtk::start_loopback_proxy(LoopbackProxyOptions options) {
    if (proxy_) return fail("the loopback proxy runs already");
    if (options.certificate.certificate_pem.empty()) {
        auto certificate = WRENHOLM_TRY_TAKE(make_proxy_certificate(options.terminated_hosts));
        options.certificate = std::move(certificate);
    }
    GError* failure = nullptr;
    const auto certificate = GObjectRef<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_pem(options.certificate.certificate_pem.c_str(), -1, &failure));
    const GErrorOwner error(failure);
    if (!certificate) return fail(error_text(error.get(), "the proxy's certificate could not be read"));
    const std::vector<std::string> hosts = options.terminated_hosts;
    if (!options.log) options.log = [slot = std::weak_ptr<HookSlot>(hooks_)](std::string_view line) {
        auto hooks = slot.lock();
        write_log_line(hooks ? hooks->hooks->log : LogSink{}, line);
    };
    // The decision is asked for on the proxy's thread; the desktop is reached on the loop thread only.
    ProxyDecision decide = [&loop = loop_, slot = std::weak_ptr<DesktopGtk*>(self_)](WebResourceRequest request,
                                                                                     ResourceAnswerSink sink) {
        route_to_handler(loop, slot, std::move(request), std::move(sink));
    };
    auto proxy = WRENHOLM_TRY_TAKE(LoopbackProxy::start(std::move(options), std::move(decide)));
    proxy_ = std::move(proxy);

    WebKitWebContext* context = native_->context.get();
    for (const auto& host : hosts) webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
    // Loopback addresses stay direct, as the system's proxy settings usually keep them.
    const char* direct[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
    // The data manager keeps a copy of the settings.
    const std::unique_ptr<WebKitNetworkProxySettings, FreeWith<webkit_network_proxy_settings_free>> settings(
        webkit_network_proxy_settings_new(proxy_->uri().c_str(), direct));
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings.get());
    return {};
}

std::uint16_t DesktopGtk::loopback_proxy_port() const { return proxy_ ? proxy_->port() : 0; }

std::string DesktopGtk::loopback_proxy_authorization() const { return proxy_ ? proxy_->authorization() : std::string(); }

void DesktopGtk::on_download_started(WebKitWebContext*, WebKitDownload* download, void* data) {
    auto* self = static_cast<DesktopGtk*>(data);
    guarded(self->log_sink(), "a starting download", [&] {
        WebKitWebView* view = webkit_download_get_web_view(download);
        for (const auto& window : self->windows()) {
            auto& native = static_cast<WindowGtk&>(*window);
            if (!native.closed() && native.webview_gtk().native() == view) {
                native.webview_gtk().follow_download(download);
                return;
            }
        }
    });
}

}  // namespace wrenholm
