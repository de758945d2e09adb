#include "delivery/resource_delivery.h"

#include <memory>
#include <utility>

#include "context/embedded_asset.h"
#include "delivery/asset_responder.h"
#include "delivery/online_requests.h"
#include "delivery/release_manifest.h"
#include "delivery/resource_cache.h"
#include "delivery/resource_manifest.h"
#include "shell/main_webview.h"
#include "shell/shell_context.h"

namespace wrenholm {
namespace {

// Connects the resource cache's online requests to the responder: `defer_online` takes each
// online-resource request with its reply and answers it later on the loop thread, and
// `cancel_prefetches` stops the prefetch downloads under way. The responder owns both through these
// closures, so the pending requests live as long as the main web view's handler.
void connect_online_requests(App& app, const std::filesystem::path& data_dir, AssetResponder& responder) {
    auto cache = make_resource_cache(app, data_dir);
    auto requests = std::make_shared<OnlineRequests>(app, cache);
    responder.defer_online = [requests](OnlineFetch fetch, std::unique_ptr<ResourceReply> reply) {
        requests->defer(std::move(fetch), std::move(reply));
    };
    responder.cancel_prefetches = [cache] { cache->cancel_prefetches(); };
}

}  // namespace

Result<void> start_resource_delivery(App& app, Window& main) {
    const auto context = app.state<ShellContext>();
    if (!context) {
        app.fatal("the application context is not registered");
        return {};
    }
    auto release_source = resolve_embedded_asset(context->assets, kReleaseSourceFile);
    if (!release_source) return fail("asset not found: " + std::string(kReleaseSourceFile));
    auto manifest = WRENHOLM_TRY_TAKE(read_release_manifest(release_source->bytes));

    AssetResponder responder;
    responder.app = &app;
    responder.assets = context->assets;
    responder.release_set = release_set(manifest);
    responder.overlay = app.state<Overlay>();
    if (!responder.overlay) {
        app.fatal("the overlay is not registered");
        return {};
    }
    // Read once here rather than for every online request: the embedded copy never changes.
    if (auto embedded = resolve_embedded_asset(context->assets, kClientResourceManifestFile)) {
        responder.embedded_manifest = parse_resource_manifest(embedded->bytes);
    }
    auto data_dir = WRENHOLM_TRY_TAKE(app.app_data_dir());
    connect_online_requests(app, data_dir, responder);

    auto state = std::make_shared<AssetResponder>(std::move(responder));
    setup_main_webview(
        app,
        [state](const WebResourceRequest& request, std::unique_ptr<ResourceReply> reply) {
            // A fault of the responder must not escape into the web view's callback; the reply it
            // dropped unanswered leaves the request to the network.
            try {
                respond_to_web_resource(*state, request, std::move(reply));
            } catch (...) {
            }
        },
        main.webview());
    return {};
}

}  // namespace wrenholm
