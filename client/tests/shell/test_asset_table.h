#pragma once

// A small embedded front-end table made in the test from literal files, so that a test can give
// the shell a "release-source.json" of its choice (or none).

#include <brotli/encode.h>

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
        const std::size_t n = keys_.size();
        // One bucket: search a displacement pair that sends every key to its own slot.
        for (std::uint32_t d1 = 0; d1 < 100000 && displacements_.empty(); ++d1) {
            for (std::uint32_t d2 = 0; d2 < n; ++d2) {
                std::set<std::size_t> slots;
                std::vector<std::size_t> order;
                for (const std::string& key : keys_) {
                    const PerfectHashCoordinates c = perfect_hash_coordinates(key, kHashKey);
                    const std::size_t slot = displaced_sum(c, d1, d2) % n;
                    slots.insert(slot);
                    order.push_back(slot);
                }
                if (slots.size() != n) continue;
                displacements_.push_back({d1, d2});
                entries_.resize(n);
                for (std::size_t i = 0; i < n; ++i) entries_[order[i]] = AssetEntry{keys_[i], streams_[i]};
                break;
            }
        }
        if (displacements_.empty()) throw std::runtime_error("no displacement found for the test table");
    }
    TestAssetTable(const TestAssetTable&) = delete;
    TestAssetTable& operator=(const TestAssetTable&) = delete;

    [[nodiscard]] BuiltinAssets assets() const {
        BuiltinAssets result{};
        result.asset_map = {kHashKey, displacements_, entries_};
        result.page_csp_hashes = {kHashKey, {}, {}};
        return result;
    }

private:
    static constexpr std::uint64_t kHashKey = 0x5eed;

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
};

}  // namespace wrenholm::testing
