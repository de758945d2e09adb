#pragma once

// A set of front-end paths that a request path (a view) is looked up in without a copy.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace wrenholm {

// Hashes a text and a view of one alike.
struct PathHash {
    using is_transparent = void;
    [[nodiscard]] std::size_t operator()(std::string_view path) const noexcept {
        return std::hash<std::string_view>{}(path);
    }
};
using PathSet = std::unordered_set<std::string, PathHash, std::equal_to<>>;

}  // namespace wrenholm
