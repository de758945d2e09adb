#pragma once

// Helpers shared by the tests of the embedded front-end table: the fixture folder the test table
// is built from, and a way to make a one-entry table around any stored stream.

#include "context/builtin_assets.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace wrenholm::testing_assets {

inline std::filesystem::path fixture_folder() {
    return std::filesystem::path(WRENHOLM_SOURCE_DIR) / "client/tests/fixtures/frontend";
}

inline std::string fixture_bytes(std::string_view key) {
    std::ifstream in(fixture_folder() / std::filesystem::path(key.substr(1)), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// With one entry and one bucket every key hashes to slot 0, so any displacement pair works.
struct OneEntryTable {
    std::array<std::pair<std::uint32_t, std::uint32_t>, 1> displacements{{{0, 0}}};
    std::array<AssetEntry, 1> entries;
    BuiltinAssets assets;

    OneEntryTable(std::string_view key, std::string_view stored)
        : entries{{AssetEntry{key, stored}}}, assets{{0x1234, displacements, entries}, {}, {0x1234, {}, {}}} {}
    OneEntryTable(const OneEntryTable&) = delete;
    OneEntryTable& operator=(const OneEntryTable&) = delete;
};

inline std::string_view stored_stream(const BuiltinAssets& assets, std::string_view key) {
    const AssetEntry* entry = find_perfect_hash_entry(assets.asset_map, key);
    return entry ? entry->value : std::string_view();
}

}  // namespace wrenholm::testing_assets
