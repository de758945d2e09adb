#include "context/embedded_asset.h"

#include "base/utf8.h"
#include "context/mime_type.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace wrenholm {
namespace {

EmbeddedAsset make_asset(std::string_view key_that_hit, std::string bytes, std::string_view request_path) {
    // Pages are served as text; a page policy would be built here from builtin_asset_csp_hashes,
    // but this client configures none, so no header is made.
    if (key_that_hit.ends_with(".html") && !is_valid_utf8(bytes)) bytes = utf8_lossy(bytes);
    // The type follows the request path, not the key that answered: a miss that ends at the start
    // page still carries the requested extension, and the content signature wins over it.
    std::string mime_type(mime_type_for(bytes, request_path));
    return EmbeddedAsset{std::move(bytes), std::move(mime_type), std::nullopt};
}

// Hands the pieces of asset_key's result to `append` in order. The key is never longer than the
// text plus one byte.
template <class Append>
void build_asset_key(std::string_view text, Append append) {
    bool empty = true;
    while (!text.empty()) {
        std::size_t end = 0;
        while (end < text.size() && text[end] != '/' && text[end] != '\\') ++end;
        const std::string_view segment = text.substr(0, end);
        if (!segment.empty() && segment != ".") {
            append("/");
            append(segment);
            empty = false;
        }
        if (end == text.size()) break;
        text.remove_prefix(end + 1);
    }
    if (empty) append("/");
}

// A key short enough for the stack, so that a lookup of a short name allocates nothing for it.
class ShortKey {
public:
    static constexpr std::size_t kCapacity = 256;

    // False when the key might not fit; the key is then left empty.
    bool build(std::string_view text) {
        if (text.size() + 1 > kCapacity) return false;
        build_asset_key(text, [this](std::string_view piece) {
            std::memcpy(bytes_.data() + size_, piece.data(), piece.size());
            size_ += piece.size();
        });
        return true;
    }
    [[nodiscard]] std::string_view view() const { return {bytes_.data(), size_}; }

private:
    std::array<char, kCapacity> bytes_;  // only the first size_ bytes are ever read
    std::size_t size_ = 0;
};

// asset_request_path without a copy, for a path that has nothing to decode: no escapes and valid
// UTF-8. Nothing for any other path.
std::optional<std::string_view> request_path_without_escapes(std::string_view path) {
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.find('%') != std::string_view::npos || !is_valid_utf8(path)) return std::nullopt;
    if (path.empty()) return "index.html";
    if (path.front() == '/') path.remove_prefix(1);
    return path;
}

}  // namespace

std::string asset_request_path(std::string_view path) {
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = utf8_lossy(percent_decode(path));
    if (decoded.empty()) return "index.html";
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

std::string asset_key(std::string_view text) {
    std::string key;
    key.reserve(text.size() + 1);
    build_asset_key(text, [&key](std::string_view piece) { key.append(piece); });
    return key;
}

Result<EmbeddedAsset> get_asset_with_fallbacks(const BuiltinAssets& assets, std::string_view path) {
    const std::string request_path = asset_request_path(path);
    const std::array<std::string, 4> candidates{
        asset_key(request_path),
        asset_key(request_path + ".html"),
        asset_key(request_path + "/index.html"),
        std::string("/index.html"),
    };
    for (const std::string& key : candidates) {
        if (auto bytes = get_builtin_asset(assets, key)) return make_asset(key, std::move(*bytes), request_path);
    }
    return fail("asset not found: " + request_path);
}

std::optional<EmbeddedAsset> resolve_embedded_asset(const BuiltinAssets& assets, std::string_view name) {
    // Native readers ask for data files by name and must be able to tell a missing file from a
    // present one: with the page fallbacks, a missing "client-resource-manifest.json" would come
    // back as the start page typed text/html and be read as a broken manifest. So only the exact
    // key is asked for.
    std::string decoded;
    std::string_view request_path;
    if (auto undecoded = request_path_without_escapes(name)) {
        request_path = *undecoded;
    } else {
        decoded = asset_request_path(name);
        request_path = decoded;
    }
    ShortKey short_key;
    const bool is_short = short_key.build(request_path);
    const std::string long_key = is_short ? std::string() : asset_key(request_path);
    const std::string_view key = is_short ? short_key.view() : std::string_view(long_key);
    auto bytes = get_builtin_asset(assets, key);
    if (!bytes) return std::nullopt;
    return make_asset(key, std::move(*bytes), request_path);
}

}  // namespace wrenholm
