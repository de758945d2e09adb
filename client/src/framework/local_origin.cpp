/*
 * Serves the local app origin. It turns a request target or full URL into a bare path, and wraps
 * an application resolver into a handler. The handler maps that path to a 200 response with the
 * asset, or to a plain-text 404.
 */
#include "framework/local_origin.h"

#include <utility>

#include "base/url.h"

namespace wrenholm {
namespace {

LocalResponse not_found(std::string text) {
    LocalResponse response;
    response.status = 404;
    response.mime_type = "text/plain; charset=utf-8";
    response.body = std::move(text);
    return response;
}

}  // namespace

std::string local_request_path(std::string_view target) {
    // The query and fragment are cut first, so "/a.html?x=1#top" gives "/a.html".
    target = target.substr(0, target.find_first_of("?#"));
    std::string path;
    path.reserve(target.size() + 1);
    // An empty target becomes "/", and "a.html" becomes "/a.html".
    if (target.empty() || target.front() != '/') path += '/';
    path += target;
    return path;
}

std::optional<std::string> local_origin_path(std::string_view origin, std::string_view uri) {
    if (origin.empty()) return std::nullopt;
    const auto local = Url::parse(origin);
    const auto asked = Url::parse(uri);
    if (!local || !asked) return std::nullopt;
    // A user or password is refused even when scheme, host and port match, so a URL with
    // credentials never counts as local.
    if (asked->scheme() != local->scheme() || asked->host() != local->host() || asked->port() != local->port() ||
        !asked->username().empty() || !asked->password().empty()) {
        return std::nullopt;
    }
    std::string path = asked->pathname();
    return path.empty() ? std::string("/") : path;
}

LocalOriginHandler make_local_origin_handler(AssetResolver resolver) {
    return [resolve = std::move(resolver)](const std::string& target) -> LocalResponse {
        const std::string path = local_request_path(target);
        // A handler made from an empty resolver answers 404 for every path instead of calling it.
        if (!resolve) return not_found("Not found: " + path);
        Result<LocalAsset> asset;
        // The resolver is the application's code; a throw must not reach the platform's callback.
        try {
            asset = resolve(path);
        } catch (...) {
            return not_found("Not found: " + path);
        }
        // The resolver's own error message becomes the 404 body.
        if (!asset) return not_found(asset.error().message);
        LocalResponse response;
        response.status = 200;
        response.mime_type = std::move(asset->mime_type);
        response.body = std::move(asset->bytes);
        response.csp_header = std::move(asset->csp_header);
        return response;
    };
}

}  // namespace wrenholm
