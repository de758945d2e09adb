#pragma once

// Which requests of the main web view the resource responder may answer, and under which paths.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wrenholm {

// The two paths of a request the responder may answer, neither with a leading "/": the URL's path
// as the parser leaves it (still percent-encoded) and the same path decoded. A URI that can be read
// as it stands gives views of its own path, so that the usual request copies nothing; paths that
// had to be decoded or completed are owned. Either way they are read through raw() and decoded(),
// and paths that view a URI must not outlive it.
class AssetRequestPaths {
public:
    [[nodiscard]] static AssetRequestPaths viewing(std::string_view raw, std::string_view decoded) {
        AssetRequestPaths paths;
        paths.raw_ = raw;
        paths.decoded_ = decoded;
        return paths;
    }
    [[nodiscard]] static AssetRequestPaths owning(std::string raw, std::string decoded) {
        AssetRequestPaths paths;
        paths.owned_raw_ = std::move(raw);
        paths.owned_decoded_ = std::move(decoded);
        paths.owns_ = true;
        return paths;
    }

    [[nodiscard]] std::string_view raw() const { return owns_ ? std::string_view(owned_raw_) : raw_; }
    [[nodiscard]] std::string_view decoded() const { return owns_ ? std::string_view(owned_decoded_) : decoded_; }

    friend bool operator==(const AssetRequestPaths& a, const AssetRequestPaths& b) {
        return a.raw() == b.raw() && a.decoded() == b.decoded();
    }

private:
    AssetRequestPaths() = default;

    std::string_view raw_;
    std::string_view decoded_;
    std::string owned_raw_;
    std::string owned_decoded_;
    bool owns_ = false;
};

// Vets a request of the main web view: only GET and HEAD over https on port 443, without
// credentials, to one of the maker's two hosts, whose decoded path is UTF-8 without ".", "..",
// backslash, NUL or "%", outside the reserved folders ("api", "native", "updates"), not one of the
// client's own files and no installer (".exe", ".apk"). A path ending in "/" names its
// "index.html". Nothing: the request is not the responder's. The paths may view `uri`.
//
// Most requests are plain: "https://", the host as the parser would write it, and a path of
// characters the parser keeps as they are. Those are read directly; every other URI goes through
// the URL parser. Both readings give the same answer for every URI.
[[nodiscard]] std::optional<AssetRequestPaths> map_request_to_asset_path(std::string_view method,
                                                                         std::string_view uri);

// The same vetting with every URI read by the URL parser.
[[nodiscard]] std::optional<AssetRequestPaths> map_request_by_url_parser(std::string_view method,
                                                                         std::string_view uri);

// The URL path of a plain URI, its leading "/" included and without query or fragment, or nothing
// when the URI is not plain (not to one of the two hosts as written, another port, credentials,
// or a path holding "%", "\", "." or ".." segments or a character the parser would encode).
[[nodiscard]] std::optional<std::string_view> plain_request_path(std::string_view uri);

}  // namespace wrenholm
