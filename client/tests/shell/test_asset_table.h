#pragma once

// A small embedded front-end table made in the test from literal files, so that a test can give
// the shell a "release-source.json" of its choice (or none).

#include <brotli/encode.h>

#include <algorithm>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "context/builtin_assets.h"

namespace wrenholm::testing {

class TestAssetTable {
public:
    // Keys are absolute paths ("/release-source.json"). No files: a table that finds nothing.
    explicit TestAssetTable(const std::map<std::string, std::string>& files) {
        for (const auto& [key, content] : files) {
            keys_.push_back(key);
            streams_.push_back(compress(content));
        }
        if (keys_.empty()) return;
        // Two keys can share both displaced hashes modulo the table size; another hash key parts them.
        for (hash_key_ = 0x5eed; !place(); ++hash_key_) {
            if (hash_key_ == 0x5eed + 64) throw std::runtime_error("no displacement found for the test table");
        }
    }
    TestAssetTable(const TestAssetTable&) = delete;
    TestAssetTable& operator=(const TestAssetTable&) = delete;

    [[nodiscard]] BuiltinAssets assets() const {
        BuiltinAssets result{};
        result.asset_map = {hash_key_, displacements_, entries_};
        result.page_csp_hashes = {hash_key_, {}, {}};
        return result;
    }

private:
    bool place() {
        const std::size_t n = keys_.size();
        // Hash and displace: the keys fall into buckets by g; the fullest bucket first, each bucket
        // gets the first displacement pair that sends all its keys to slots still free.
        const std::size_t bucket_count = n / 4 + 1;
        std::vector<std::vector<std::size_t>> buckets(bucket_count);
        std::vector<PerfectHashCoordinates> coordinates;
        for (std::size_t i = 0; i < n; ++i) {
            coordinates.push_back(perfect_hash_coordinates(keys_[i], hash_key_));
            buckets[coordinates.back().g % bucket_count].push_back(i);
        }
        std::vector<std::size_t> order(bucket_count);
        for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
        std::stable_sort(order.begin(), order.end(),
                         [&buckets](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
        displacements_.assign(bucket_count, {0, 0});
        std::vector<bool> taken(n, false);
        std::vector<std::size_t> slot_of(n);
        for (const std::size_t b : order) {
            if (buckets[b].empty()) continue;
            bool placed = false;
            for (std::uint32_t d1 = 0; d1 < 1000 && !placed; ++d1) {
                for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                    std::set<std::size_t> slots;
                    for (const std::size_t i : buckets[b]) {
                        const std::size_t slot = displaced_sum(coordinates[i], d1, d2) % n;
                        if (taken[slot] || !slots.insert(slot).second) break;
                    }
                    if (slots.size() != buckets[b].size()) continue;
                    for (const std::size_t i : buckets[b]) {
                        slot_of[i] = displaced_sum(coordinates[i], d1, d2) % n;
                        taken[slot_of[i]] = true;
                    }
                    displacements_[b] = {d1, d2};
                    placed = true;
                }
            }
            if (!placed) return false;
        }
        entries_.assign(n, AssetEntry{});
        for (std::size_t i = 0; i < n; ++i) entries_[slot_of[i]] = AssetEntry{keys_[i], streams_[i]};
        return true;
    }

    static std::string compress(const std::string& content) {
        std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 64, '\0');
        std::size_t size = out.size();
        if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                   reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                   reinterpret_cast<std::uint8_t*>(out.data()))) {
            throw std::runtime_error("brotli failed");
        }
        out.resize(size);
        return out;
    }

    std::deque<std::string> keys_;
    std::deque<std::string> streams_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements_;
    std::vector<AssetEntry> entries_;
    std::uint64_t hash_key_ = 0x5eed;
};

}  // namespace wrenholm::testing
