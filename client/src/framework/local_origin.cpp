#include "framework/local_origin.h"

#include <utility>

namespace wrenholm {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() && hex_digit(target[i + 1]) >= 0 &&
            hex_digit(target[i + 2]) >= 0) {
            path += static_cast<char>(hex_digit(target[i + 1]) * 16 + hex_digit(target[i + 2]));
            i += 2;
        } else {
            path += target[i];
        }
    }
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
