#include "framework/local_origin.h"

#include <utility>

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
    target = target.substr(0, target.find_first_of("?#"));
    std::string path;
    path.reserve(target.size() + 1);
    if (target.empty() || target.front() != '/') path += '/';
    path += target;
    return path;
}

LocalOriginHandler make_local_origin_handler(AssetResolver resolver) {
    return [resolve = std::move(resolver)](const std::string& target) -> LocalResponse {
        const std::string path = local_request_path(target);
        if (!resolve) return not_found("Not found: " + path);
        Result<LocalAsset> asset;
        // The resolver is the application's code; a throw must not reach the platform's callback.
        try {
            asset = resolve(path);
        } catch (...) {
            return not_found("Not found: " + path);
        }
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
