#pragma once

// The state of the main web view's resource handler and the handler itself. The handler is
// attached once, by the main web view's set-up, and owns this state for the web view's life.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "context/builtin_assets.h"
#include "delivery/asset_request.h"
#include "delivery/online_requests.h"
#include "delivery/overlay.h"
#include "delivery/resource_manifest.h"
#include "framework/webview.h"

namespace wrenholm {

class App;

inline constexpr std::string_view kCancelPrefetchPath = "__client-resource-control/cancel-prefetch";

// A copy of the client resource manifest as read from its bytes, kept so that unchanged bytes are
// not read again. A copy that does not read is kept as such: it still answers nothing.
struct ParsedManifestCopy {
    std::string bytes;
    std::optional<Manifest> manifest;
};

struct AssetResponder {
    App* app = nullptr;
    BuiltinAssets assets;                         // the embedded front end
    PathSet release_set;  // paths answered from the embedded front end
    // The embedded "client-resource-manifest.json", read once at start; nothing when the embedded
    // front end has none or it does not read.
    std::optional<Manifest> embedded_manifest;
    std::shared_ptr<Overlay> overlay;

    // Online resources: the request is handed over with its reply, which is answered later on the
    // loop thread. Unset, online resources go to the network.
    std::function<void(OnlineFetch, std::unique_ptr<ResourceReply>)> defer_online;
    // The control path's request to stop the prefetch downloads under way.
    std::function<void()> cancel_prefetches;

    // The overlay's copy of the manifest as last read; loop thread only.
    std::optional<ParsedManifestCopy> overlay_manifest;
};

// Answers one filtered request of the main web view from, in this order: the control path, the
// overlay's current files, the overlay's removals, the embedded front end (release set only), the
// resource cache (deferred); or leaves it to the network. Loop thread.
void respond_to_web_resource(AssetResponder& responder, const WebResourceRequest& request,
                             std::unique_ptr<ResourceReply> reply);

}  // namespace wrenholm
