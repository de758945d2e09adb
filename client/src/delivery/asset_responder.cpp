#include "delivery/asset_responder.h"

#include <array>
#include <utility>

#include "context/embedded_asset.h"
#include "delivery/content_types.h"

namespace wrenholm {
namespace {

bool is_head(const WebResourceRequest& request) { return request.method == "HEAD"; }

// A file answered whole. HEAD gets the same header block, length included, without the body.
WebResourceResponse file_response(HeaderText content_type, std::string bytes, HeaderText source, bool head) {
    WebResourceResponse response;
    response.status = 200;
    response.reason = "OK";
    // Built in place: a list written out as braces would copy every text once more. The names and
    // the source are fixed texts, held as views; the length and most types fit inside their text.
    response.headers.reserve(4);
    response.headers.emplace_back(HeaderText::lasting("Content-Type"), std::move(content_type));
    response.headers.emplace_back(HeaderText::lasting("Content-Length"), std::to_string(bytes.size()));
    response.headers.emplace_back(HeaderText::lasting("Cache-Control"), HeaderText::lasting("no-store"));
    response.headers.emplace_back(HeaderText::lasting("X-Quorvane-Asset"), std::move(source));
    if (!head) response.body = ResponseBody(std::move(bytes));
    return response;
}

WebResourceResponse control_response() {
    WebResourceResponse response;
    response.status = 204;
    response.reason = "No Content";
    response.headers.emplace_back(HeaderText::lasting("Cache-Control"), HeaderText::lasting("no-store"));
    return response;
}

WebResourceResponse removed_response() {
    WebResourceResponse response;
    response.status = 404;
    response.reason = "Not Found";
    response.headers.reserve(2);
    response.headers.emplace_back(HeaderText::lasting("Cache-Control"), HeaderText::lasting("no-store"));
    response.headers.emplace_back(HeaderText::lasting("X-Quorvane-Asset"), HeaderText::lasting("overlay-removed"));
    return response;
}

// The manifest copy that decides online resources: the overlay's when it has one, whatever it holds,
// else the embedded one. Null when the chosen copy is absent or does not read. The overlay's copy is
// read again only when its bytes differ from the copy read last.
const Manifest* chosen_manifest(AssetResponder& responder) {
    auto bytes = read_overlay_file(*responder.overlay, kClientResourceManifestFile);
    if (!bytes) return responder.embedded_manifest ? &*responder.embedded_manifest : nullptr;
    auto& held = responder.overlay_manifest;
    if (!held || held->bytes != *bytes) {
        auto manifest = parse_resource_manifest(*bytes);
        held = ParsedManifestCopy{std::move(*bytes), std::move(manifest)};
    }
    return held->manifest ? &*held->manifest : nullptr;
}

}  // namespace

void respond_to_web_resource(AssetResponder& responder, const WebResourceRequest& request,
                             std::unique_ptr<ResourceReply> reply) {
    auto paths = map_request_to_asset_path(request.method, request.uri);
    if (!paths) return reply->pass_to_network();
    const std::string_view decoded = paths->decoded();

    if (decoded == kCancelPrefetchPath) {
        if (responder.cancel_prefetches) responder.cancel_prefetches();
        return reply->respond(control_response());
    }
    // The overlay's listing, its removals and the release set are keyed by the same path: it is
    // hashed once, and the overlay answers for its two under one lock. Its file still comes first.
    const HashedPath key(decoded);
    const Overlay::PathStanding standing = responder.overlay->standing_of(key);
    if (standing.may_hold_current_file) {
        if (auto bytes = read_listed_overlay_file(*responder.overlay, decoded)) {
            return reply->respond(file_response(HeaderText::lasting(content_type_for_path(decoded)), std::move(*bytes),
                                                HeaderText::lasting("overlay"), is_head(request)));
        }
    }
    if (standing.deleted) return reply->respond(removed_response());
    if (responder.release_set.contains(key)) {
        // The lookup decodes the path itself; a listed file it cannot find is left to the network,
        // and never looked for among the online resources.
        auto asset = resolve_embedded_asset(responder.assets, paths->raw());
        if (!asset) return reply->pass_to_network();
        return reply->respond(file_response(std::move(asset->mime_type), std::move(asset->bytes),
                                            HeaderText::lasting("bundled"), is_head(request)));
    }

    const Manifest* manifest = chosen_manifest(responder);
    if (manifest == nullptr || !responder.defer_online) return reply->pass_to_network();
    auto resource = find_manifest_resource(decoded, *manifest);
    if (!resource) return reply->pass_to_network();
    OnlineFetch fetch{std::string(decoded), std::move(*resource), request.method, is_prefetch_request(request.uri)};
    responder.defer_online(std::move(fetch), std::move(reply));
}

}  // namespace wrenholm
