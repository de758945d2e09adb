#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/desktop.h"

namespace wrenholm {

// One file of the local app origin: its bytes, MIME type and, for pages, the Content-Security-Policy
// to send with it.
struct LocalAsset {
    std::string bytes;
    std::string mime_type;
    std::optional<std::string> csp_header;
};

// Finds the file for an absolute request path ("/", "/pet-widget.html"), with whatever fallbacks the
// application has; an error when there is none.
using AssetResolver = std::function<Result<LocalAsset>(std::string_view path)>;

// The path a local-origin request names: query and fragment cut off and a leading "/" ensured. Percent
// escapes stay as they came: the asset lookup decodes them, once.
[[nodiscard]] std::string local_request_path(std::string_view target);

// The request path of `uri` when it is a URL of the local origin `origin` (the same scheme, host and
// port, and no user or password): its path with percent escapes as they came, "/" for an empty one.
// Nothing when `uri` is no URL or is of another origin.
[[nodiscard]] std::optional<std::string> local_origin_path(std::string_view origin, std::string_view uri);

// Answers the local app origin from the resolver: the asset with status 200, or 404 with a short
// plain-text body when the resolver has nothing.
[[nodiscard]] LocalOriginHandler make_local_origin_handler(AssetResolver resolver);

}  // namespace wrenholm
