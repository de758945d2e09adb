#pragma once

// A set of front-end paths that a request path (a view) is looked up in without a copy.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace wrenholm {

// A path with its hash, for a path looked up in several sets: hashed once.
struct HashedPath {
    explicit HashedPath(std::string_view path) noexcept : text(path), hash(std::hash<std::string_view>{}(path)) {}

    std::string_view text;
    std::size_t hash;

    friend bool operator==(const HashedPath& path, std::string_view other) noexcept { return path.text == other; }
};

// Hashes a text, a view of one and a hashed path alike.
struct PathHash {
    using is_transparent = void;
    [[nodiscard]] std::size_t operator()(std::string_view path) const noexcept {
        return std::hash<std::string_view>{}(path);
    }
    [[nodiscard]] std::size_t operator()(const HashedPath& path) const noexcept { return path.hash; }
};
using PathSet = std::unordered_set<std::string, PathHash, std::equal_to<>>;

}  // namespace wrenholm
