#include "delivery/asset_responder.h"

#include <array>
#include <utility>

#include "base/url.h"
#include "base/utf8.h"
#include "build_settings.h"
#include "context/embedded_asset.h"
#include "delivery/content_types.h"

namespace wrenholm {
namespace {

constexpr std::array<std::string_view, 3> kReservedFolders{"api", "native", "updates"};
// The client's own files, which pages never get from here.
constexpr std::array<std::string_view, 3> kReservedFiles{"client-lines.js", "release-source.json",
                                                        "desktop-bootstrap.html"};

bool has_dot_segment(std::string_view path) {
    while (true) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment == "." || segment == "..") return true;
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

bool is_reserved(std::string_view decoded) {
    const std::string_view first = decoded.substr(0, decoded.find('/'));
    for (std::string_view folder : kReservedFolders) {
        if (first == folder) return true;
    }
    for (std::string_view file : kReservedFiles) {
        if (decoded == file) return true;
    }
    return decoded.size() >= 4 && (decoded.ends_with(".exe") || decoded.ends_with(".apk"));
}

bool is_head(const WebResourceRequest& request) { return request.method == "HEAD"; }

// A file answered whole. HEAD gets the same header block, length included, without the body.
WebResourceResponse file_response(std::string_view content_type, std::string bytes, std::string_view source,
                                  bool head) {
    WebResourceResponse response;
    response.status = 200;
    response.reason = "OK";
    response.headers = {{"Content-Type", std::string(content_type)},
                        {"Content-Length", std::to_string(bytes.size())},
                        {"Cache-Control", "no-store"},
                        {"X-Quorvane-Asset", std::string(source)}};
    if (!head) response.body = ResponseBody(std::move(bytes));
    return response;
}

WebResourceResponse control_response() {
    WebResourceResponse response;
    response.status = 204;
    response.reason = "No Content";
    response.headers = {{"Cache-Control", "no-store"}};
    return response;
}

WebResourceResponse removed_response() {
    WebResourceResponse response;
    response.status = 404;
    response.reason = "Not Found";
    response.headers = {{"Cache-Control", "no-store"}, {"X-Quorvane-Asset", "overlay-removed"}};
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

std::optional<AssetRequestPaths> map_request_to_asset_path(std::string_view method, std::string_view uri) {
    if (method != "GET" && method != "HEAD") return std::nullopt;
    auto url = Url::parse(uri);
    if (!url) return std::nullopt;
    // The parser leaves out the scheme's default port, so any port it reports is another one.
    if (url->scheme() != "https" || url->port().has_value()) return std::nullopt;
    if (!url->username().empty() || !url->password().empty()) return std::nullopt;
    if (url->host() != build_settings::main_host && url->host() != build_settings::app_host) return std::nullopt;

    std::string raw = url->pathname();
    const std::size_t first = raw.find_first_not_of('/');
    raw.erase(0, first == std::string::npos ? raw.size() : first);
    std::string decoded = percent_decode(raw);
    if (!is_valid_utf8(decoded)) return std::nullopt;
    // An escaped slash left at the front would make the decoded path absolute, and the sources
    // join it to their own folders and keys.
    if (decoded.starts_with('/')) return std::nullopt;
    if (has_dot_segment(decoded)) return std::nullopt;
    if (decoded.find_first_of(std::string_view("\\\0%", 3)) != std::string::npos) return std::nullopt;
    if (is_reserved(decoded)) return std::nullopt;
    if (raw.empty() || raw.ends_with('/')) {
        raw += "index.html";
        decoded += "index.html";
    }
    return AssetRequestPaths{std::move(raw), std::move(decoded)};
}

void respond_to_web_resource(AssetResponder& responder, const WebResourceRequest& request,
                             std::unique_ptr<ResourceReply> reply) {
    auto paths = map_request_to_asset_path(request.method, request.uri);
    if (!paths) return reply->pass_to_network();
    const std::string& decoded = paths->decoded;

    if (decoded == kCancelPrefetchPath) {
        if (responder.cancel_prefetches) responder.cancel_prefetches();
        return reply->respond(control_response());
    }
    if (auto bytes = read_overlay_file(*responder.overlay, decoded)) {
        return reply->respond(file_response(content_type_for_path(decoded), std::move(*bytes), "overlay", is_head(request)));
    }
    if (is_deleted_path(*responder.overlay, decoded)) return reply->respond(removed_response());
    if (responder.release_set.contains(decoded)) {
        // The lookup decodes the path itself; a listed file it cannot find is left to the network,
        // and never looked for among the online resources.
        auto asset = resolve_embedded_asset(responder.assets, paths->raw);
        if (!asset) return reply->pass_to_network();
        return reply->respond(file_response(asset->mime_type, std::move(asset->bytes), "bundled", is_head(request)));
    }

    const Manifest* manifest = chosen_manifest(responder);
    if (manifest == nullptr || !responder.defer_online) return reply->pass_to_network();
    auto resource = find_manifest_resource(decoded, *manifest);
    if (!resource) return reply->pass_to_network();
    OnlineFetch fetch{std::move(paths->decoded), std::move(*resource), request.method, is_prefetch_request(request.uri)};
    responder.defer_online(std::move(fetch), std::move(reply));
}

}  // namespace wrenholm
