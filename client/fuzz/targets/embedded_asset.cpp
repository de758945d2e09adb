// The asset-path lookup of the local app origin, over the test front end's table. A request path
// is answered with one of the table's files or refused; the key a lookup uses always starts at the
// table's root, and a path is looked up the same whether it came escaped or not.

#include <string>

#include "context/embedded_asset.h"
#include "fuzz_support.h"
#include "test_frontend_assets.h"

using namespace wrenholm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path = fuzz::as_text(data, size);
    const BuiltinAssets& assets = test_frontend_assets();

    const std::string request = asset_request_path(path);
    const std::string key = asset_key(request);
    FUZZ_CHECK(key.starts_with('/'));
    FUZZ_CHECK(key.find("//") == std::string::npos);
    FUZZ_CHECK(key.find('\\') == std::string::npos);
    FUZZ_CHECK(asset_key(key) == key);

    const auto asset = get_asset_with_fallbacks(assets, path);
    if (asset) {
        FUZZ_CHECK(!asset->mime_type.empty());
    } else {
        FUZZ_CHECK(asset.error().message.starts_with("asset not found: "));
    }
    if (const auto named = resolve_embedded_asset(assets, path)) {
        // A named file is one the page fallbacks find as well.
        FUZZ_CHECK(asset.has_value() && asset->bytes == named->bytes);
    }
    return 0;
}
