#include "context/builtin_assets.h"

#include "context/asset_fixture.h"
#include "test_frontend_assets.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace wrenholm {
namespace {

using testing_assets::fixture_bytes;
using testing_assets::fixture_folder;
using testing_assets::OneEntryTable;
using testing_assets::stored_stream;

std::vector<std::string> fixture_keys() {
    std::vector<std::string> keys;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture_folder())) {
        if (entry.is_regular_file()) {
            keys.push_back("/" + entry.path().lexically_relative(fixture_folder()).generic_string());
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// An independent decoder: the library's one-shot call with the known size.
std::optional<std::string> one_shot_decode(std::string_view stored, std::size_t size) {
    std::string out(size, '\0');
    std::size_t decoded_size = out.size();
    if (BrotliDecoderDecompress(stored.size(), reinterpret_cast<const std::uint8_t*>(stored.data()), &decoded_size,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
    }
    out.resize(decoded_size);
    return out;
}

TEST(BuiltinAssets, FindsEveryFileOfTheFolderUnderItsAbsoluteKey) {
    const BuiltinAssets& assets = test_frontend_assets();
    const std::vector<std::string> keys = fixture_keys();
    ASSERT_EQ(assets.asset_map.entries.size(), keys.size());
    EXPECT_EQ(assets.asset_map.displacements.size(), (keys.size() + 4) / 5);
    for (const std::string& key : keys) {
        const auto bytes = get_builtin_asset(assets, key);
        ASSERT_TRUE(bytes.has_value()) << key;
        EXPECT_EQ(*bytes, fixture_bytes(key)) << key;
    }
    // Stored as they lie in the folder: line endings are not touched.
    EXPECT_NE(get_builtin_asset(assets, "/client-lines.js")->find("\r\n"), std::string::npos);
}

TEST(BuiltinAssets, AnswersNothingForAnythingButAnExactKey) {
    const BuiltinAssets& assets = test_frontend_assets();
    for (const std::string_view key : {
             "index.html", "/INDEX.HTML", "/Index.html", "/index.htm", "/index", "/index.html/", "/index.html.br",
             "//index.html", "/native", "/native/", "native/picker.html", "/native/Picker.html", "", "/",
             "/nowhere.js"}) {
        EXPECT_FALSE(get_builtin_asset(assets, key).has_value()) << key;
    }
    EXPECT_FALSE(get_builtin_asset(assets, std::string_view("/index.html\0", 12)).has_value());
}

// The slot rule adds in 32 bits. Nearly every key of a generated table overflows that sum, and the
// table places keys with the wrap, so a lookup without it sends keys elsewhere.
TEST(BuiltinAssets, FindsKeysWhoseDisplacedSumWraps) {
    const BuiltinAssets& assets = test_frontend_assets();
    const auto& map = assets.asset_map;
    std::size_t wrapped = 0;
    std::size_t misplaced_without_wrap = 0;
    for (std::size_t slot = 0; slot < map.entries.size(); ++slot) {
        const std::string_view key = map.entries[slot].key;
        const PerfectHashCoordinates c = perfect_hash_coordinates(key, map.hash_key);
        const auto [d1, d2] = map.displacements[c.g % map.displacements.size()];
        // (2^32 - 1)^2 + 2 (2^32 - 1) is exactly 2^64 - 1, so this wide sum cannot overflow.
        const std::uint64_t wide = std::uint64_t{d2} + std::uint64_t{c.f1} * d1 + c.f2;
        if (wide <= 0xFFFFFFFFULL) continue;
        ++wrapped;
        EXPECT_EQ(displaced_sum(c, d1, d2) % map.entries.size(), slot) << key;
        EXPECT_TRUE(get_builtin_asset(assets, key).has_value()) << key;
        if (wide % map.entries.size() != slot) ++misplaced_without_wrap;
    }
    EXPECT_GT(wrapped, 0U);
    EXPECT_GT(misplaced_without_wrap, 0U);
}

TEST(BuiltinAssets, IteratesStoredStreamsThatDecodeToWhatTheLookupGives) {
    const BuiltinAssets& assets = test_frontend_assets();
    const auto entries = iter_builtin_assets(assets);
    ASSERT_EQ(entries.size(), assets.asset_map.entries.size());
    std::set<std::string_view> seen;
    for (const AssetEntry& entry : entries) {
        seen.insert(entry.key);
        // Every stream declares a 22-bit window (first bits 1 and 101).
        ASSERT_FALSE(entry.value.empty()) << entry.key;
        EXPECT_EQ(static_cast<std::uint8_t>(entry.value[0]) & 0x0F, 0x0B) << entry.key;
        const auto looked_up = get_builtin_asset(assets, entry.key);
        ASSERT_TRUE(looked_up.has_value()) << entry.key;
        EXPECT_EQ(one_shot_decode(entry.value, looked_up->size()), looked_up) << entry.key;
    }
    EXPECT_EQ(seen.size(), entries.size());
}

TEST(BuiltinAssets, DecodesAStreamLongerThanOneStepWholly) {
    // The image is noise, so it is stored uncompressed and both the stored stream and the file span
    // more than one 4,096-byte piece.
    const BuiltinAssets& assets = test_frontend_assets();
    const std::string expected = fixture_bytes("/assets/pets/cow/9.webp");
    ASSERT_GT(stored_stream(assets, "/assets/pets/cow/9.webp").size(), 4096U);
    EXPECT_EQ(get_builtin_asset(assets, "/assets/pets/cow/9.webp"), expected);
}

TEST(BuiltinAssets, ADamagedStreamGivesNothing) {
    const std::string stored(stored_stream(test_frontend_assets(), "/assets/pets/cow/9.webp"));
    ASSERT_FALSE(stored.empty());
    {
        OneEntryTable whole("/a.webp", stored);
        EXPECT_EQ(get_builtin_asset(whole.assets, "/a.webp"), fixture_bytes("/assets/pets/cow/9.webp"));
    }
    std::string bad_window = stored;
    bad_window[0] = '\x11';  // a window size that does not exist
    std::string garbage(64, '\xFF');
    const std::string compressed(stored_stream(test_frontend_assets(), "/release-source.json"));
    for (const std::string& damaged : {std::string(), stored.substr(0, 1), stored.substr(0, stored.size() / 2),
                                       stored.substr(0, stored.size() - 1), bad_window, garbage,
                                       stored + "trailing", compressed.substr(0, compressed.size() - 1),
                                       compressed.substr(0, compressed.size() / 2)}) {
        OneEntryTable table("/a.webp", damaged);
        EXPECT_FALSE(get_builtin_asset(table.assets, "/a.webp").has_value()) << damaged.size() << " bytes";
    }
}

TEST(BuiltinAssets, AMapWithoutDisplacementsAnswersNothing) {
    const BuiltinAssets& full = test_frontend_assets();
    BuiltinAssets no_buckets = full;
    no_buckets.asset_map.displacements = {};
    for (const AssetEntry& entry : full.asset_map.entries) {
        EXPECT_FALSE(get_builtin_asset(no_buckets, entry.key).has_value()) << entry.key;
    }
    EXPECT_FALSE(find_perfect_hash_entry(full.page_csp_hashes, "/index.html"));
}

TEST(BuiltinAssets, ListsGlobalScriptHashesThenThoseOfThePage) {
    const BuiltinAssets& assets = test_frontend_assets();
    // The scripts in the order the build visits the folder; the two question files are equal and
    // both stay. The hash of client-lines.js is that of its text with LF line endings.
    const std::vector<CspHash> global{
        {CspHashKind::Script, "'sha256-wSXYdcqB4ZRhPCqQrYsdTeLKS5BxV1r6sAHZTFbcv4g='"},  // /client-lines.js
        {CspHashKind::Script, "'sha256-MJBWNsbbA2MygxSohCf4ejMgW0ZlrTKHbus6EyMa88g='"},  // /games/chinese-questions.js
        {CspHashKind::Script, "'sha256-MJBWNsbbA2MygxSohCf4ejMgW0ZlrTKHbus6EyMa88g='"},  // /games/english-questions.js
        {CspHashKind::Script, "'sha256-UTYkN/HXO3YFA7LS00bSw7mNEo1i1y07CMu/0esR/EA='"},  // /native/picker.mjs
    };
    for (const std::string_view page : {"/index.html", "/native/picker.html", "/not-a-page"}) {
        EXPECT_EQ(builtin_asset_csp_hashes(assets, page), global) << page;
    }
    for (const CspHash& hash : global) EXPECT_EQ(hash.text.size(), 53U);

    // A table with page entries appends them after the global ones.
    const std::array<CspHash, 1> index_hashes{{{CspHashKind::Style, "'sha256-style'"}}};
    const std::array<PerfectHashEntry<std::span<const CspHash>>, 1> pages{{{"/index.html", index_hashes}}};
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 1> one_bucket{{{0, 0}}};
    BuiltinAssets with_pages = assets;
    with_pages.page_csp_hashes = {assets.page_csp_hashes.hash_key, one_bucket, pages};
    std::vector<CspHash> expected = global;
    expected.push_back(index_hashes[0]);
    EXPECT_EQ(builtin_asset_csp_hashes(with_pages, "/index.html"), expected);
    EXPECT_EQ(builtin_asset_csp_hashes(with_pages, "/app.html"), global);
}

TEST(BuiltinAssets, ProviderKeepsItsOwnCopyOfTheDescriptor) {
    BuiltinAssets descriptor = test_frontend_assets();
    const BuiltinAssetProvider provider(descriptor);
    descriptor = BuiltinAssets{};
    provider.setup();
    EXPECT_EQ(provider.get("/robots.txt"), fixture_bytes("/robots.txt"));
    EXPECT_FALSE(provider.get("robots.txt").has_value());
    EXPECT_EQ(provider.iter().size(), test_frontend_assets().asset_map.entries.size());
    EXPECT_EQ(provider.csp_hashes("/index.html").size(), 4U);
}

}  // namespace
}  // namespace wrenholm
