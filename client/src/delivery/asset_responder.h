#pragma once

// The state of the main web view's resource handler and the handler itself. The handler is
// attached once, by the main web view's set-up, and owns this state for the web view's life.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "delivery/overlay.h"
#include "framework/webview.h"

namespace wrenholm {

class App;

struct AssetResponder {
    App* app = nullptr;
    std::unordered_set<std::string> release_set;       // paths answered from the embedded front end
    std::optional<std::string> embedded_manifest;      // "client-resource-manifest.json", unparsed
    std::filesystem::path cache_dir;                   // "static-resource-cache"; made when first used
    std::shared_ptr<Overlay> overlay;
};

// Answers one filtered request of the main web view, or leaves it to the network. Until the
// responder answers from the overlay, the embedded front end and the resource cache, every request
// goes to the network unchanged.
void respond_to_web_resource(AssetResponder& responder, const WebResourceRequest& request,
                             std::unique_ptr<ResourceReply> reply);

}  // namespace wrenholm
