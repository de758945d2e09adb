#pragma once

// The table of front-end files carried inside the executable: every file stored as one Brotli
// stream and found by its absolute path ("/index.html") through a hash-and-displace perfect hash.
// The build tool client/tools/asset_table_gen.cpp writes the constant data; the types here are
// views into it and own nothing, so copying or dropping a descriptor costs nothing.

#include "base/siphash.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenholm {

enum class CspHashKind : std::uint8_t { Script = 0, Style = 1 };

// A Content Security Policy hash source such as 'sha256-…' (quotes included).
struct CspHash {
    CspHashKind kind;
    std::string_view text;

    friend bool operator==(const CspHash&, const CspHash&) = default;
};

template <class V>
struct PerfectHashEntry {
    std::string_view key;
    V value;
};

// Entries lie in slot order: the slot rule below sends every stored key to its own index, so a
// lookup hashes once, reads one slot and compares one key.
template <class V>
struct PerfectHashMap {
    std::uint64_t hash_key = 0;
    std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
    std::span<const PerfectHashEntry<V>> entries;
};

using AssetEntry = PerfectHashEntry<std::string_view>;

struct BuiltinAssets {
    // Absolute path to the stored Brotli stream of the file.
    PerfectHashMap<std::string_view> asset_map;
    std::span<const CspHash> global_csp_hashes;
    // A page's absolute path to the hashes that apply to that page alone.
    PerfectHashMap<std::span<const CspHash>> page_csp_hashes;
};

// The three numbers the slot rule takes from SipHash-1-3-128 of the key with the key (0, hash_key):
// g picks the bucket, f1 and f2 are displaced by the bucket's pair.
struct PerfectHashCoordinates {
    std::uint32_t g;
    std::uint32_t f1;
    std::uint32_t f2;
};

[[nodiscard]] inline PerfectHashCoordinates perfect_hash_coordinates(std::string_view key, std::uint64_t hash_key) {
    const SipHash128 h = siphash128(key, 0, hash_key, 1, 3);
    return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
            static_cast<std::uint32_t>(h.h2)};
}

// d2 + f1 × d1 + f2, wrapping at 32 bits. The wrap is part of the table format: the generator
// places keys with it, so a wider sum would send many of them to another slot.
[[nodiscard]] constexpr std::uint32_t displaced_sum(const PerfectHashCoordinates& c, std::uint32_t d1,
                                                    std::uint32_t d2) {
    return d2 + c.f1 * d1 + c.f2;
}

// The slot a key would occupy, or nothing when the map has no buckets or no entries.
[[nodiscard]] inline std::optional<std::size_t> perfect_hash_slot(std::string_view key, std::uint64_t hash_key,
                                                                  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements,
                                                                  std::size_t entry_count) {
    // A map without buckets answers nothing and does not hash the key.
    if (displacements.empty() || entry_count == 0) return std::nullopt;
    const PerfectHashCoordinates c = perfect_hash_coordinates(key, hash_key);
    const auto& [d1, d2] = displacements[c.g % displacements.size()];
    return displaced_sum(c, d1, d2) % entry_count;
}

// The entry stored under exactly this key (same length, same bytes), or null.
template <class V>
[[nodiscard]] const PerfectHashEntry<V>* find_perfect_hash_entry(const PerfectHashMap<V>& map, std::string_view key) {
    const auto slot = perfect_hash_slot(key, map.hash_key, map.displacements, map.entries.size());
    if (!slot) return nullptr;
    const PerfectHashEntry<V>& entry = map.entries[*slot];
    return entry.key == key ? &entry : nullptr;
}

// The decoded file stored under the absolute key, or nothing for a key that is not stored and for
// a stream that is malformed or ends early. Every call decodes afresh into a buffer the caller owns;
// a miss allocates nothing.
[[nodiscard]] std::optional<std::string> get_builtin_asset(const BuiltinAssets& assets, std::string_view key);

// Every (key, stored Brotli stream) pair in slot order; the streams are not decoded.
[[nodiscard]] std::span<const AssetEntry> iter_builtin_assets(const BuiltinAssets& assets);

// The policy hashes for a page: every global hash in list order, then those stored for the page.
[[nodiscard]] std::vector<CspHash> builtin_asset_csp_hashes(const BuiltinAssets& assets, std::string_view page_path);

// The application context's provider of the embedded front end: its own copy of the descriptor and
// the four operations in the order the framework expects them.
class BuiltinAssetProvider {
public:
    explicit BuiltinAssetProvider(const BuiltinAssets& assets) : assets_(assets) {}

    // The table needs no preparation: everything lies in the executable's constant data.
    void setup() const {}
    [[nodiscard]] std::optional<std::string> get(std::string_view key) const { return get_builtin_asset(assets_, key); }
    [[nodiscard]] std::span<const AssetEntry> iter() const { return iter_builtin_assets(assets_); }
    [[nodiscard]] std::vector<CspHash> csp_hashes(std::string_view page_path) const {
        return builtin_asset_csp_hashes(assets_, page_path);
    }

    [[nodiscard]] const BuiltinAssets& assets() const { return assets_; }

private:
    BuiltinAssets assets_;
};

}  // namespace wrenholm
