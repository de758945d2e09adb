#pragma once

// The client resource manifest ("client-resource-manifest.json"): the front-end files the client
// does not carry but fetches from the maker's hosts on first use and keeps in the resource cache.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wrenholm {

inline constexpr std::string_view kClientResourceManifestFile = "client-resource-manifest.json";

struct Resource {
    std::string sha256;  // as the document spells it; the cache checks its form before any use
    std::uint64_t size = 0;
    std::optional<std::string> url;  // download path on the hosts; absent: the request path
};

struct Manifest {
    std::unordered_map<std::string, Resource> files;  // keyed by absolute path, "/" first
};

// The whole document or nothing: any reading error rejects it, and the error is not reported.
[[nodiscard]] std::optional<Manifest> parse_resource_manifest(std::string_view document);

// The resource of a decoded request path (no leading "/"), looked up as "/" + path.
[[nodiscard]] std::optional<Resource> find_manifest_resource(std::string_view request_path,
                                                             const Manifest& manifest);

}  // namespace wrenholm
