#pragma once

#include "base/result.h"
#include "context/builtin_assets.h"

#include <optional>
#include <string>
#include <string_view>

namespace wrenholm {

// A front-end file ready to be answered: decoded bytes, their content type and, when a page policy
// is configured, the Content-Security-Policy header for it (none is configured in this client).
struct EmbeddedAsset {
    std::string bytes;
    std::string mime_type;
    std::optional<std::string> csp_header;
};

// The request path a lookup works with: one trailing "/" removed, percent escapes decoded, invalid
// UTF-8 replaced, a leading "/" removed; the empty path becomes "index.html".
[[nodiscard]] std::string asset_request_path(std::string_view path);

// The table key of a text: "/" and the segments joined by "/", where "/" and "\" both separate,
// empty and "." segments are dropped and every other segment (".." too) is kept as it is.
[[nodiscard]] std::string asset_key(std::string_view text);

// The lookup of the local app origin: the key of the request path, then with ".html", then with
// "/index.html", then the start page "/index.html". Fails with "asset not found: " and the request
// path when all four miss. The path is percent-decoded here, so callers pass it still encoded.
[[nodiscard]] Result<EmbeddedAsset> get_asset_with_fallbacks(const BuiltinAssets& assets, std::string_view path);

// The lookup for native readers of named data files ("release-source.json" or
// "/release-source.json"): the same key as above, but without the page fallbacks.
[[nodiscard]] std::optional<EmbeddedAsset> resolve_embedded_asset(const BuiltinAssets& assets, std::string_view name);

}  // namespace wrenholm
