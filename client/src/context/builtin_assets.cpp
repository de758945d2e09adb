#include "context/builtin_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/unique_resource.h"

namespace wrenholm {
namespace {

// Both the pieces of input handed to the decoder and the output block it fills are this size.
constexpr std::size_t decode_step = 4096;


std::optional<std::string> decode_stream(std::string_view stored) {
    const std::unique_ptr<BrotliDecoderState, FreeWith<BrotliDecoderDestroyInstance>> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) std::abort();  // out of memory ends the process, as every failed allocation does

    // The result starts with room for the stored length and grows geometrically. Each decoding step
    // writes at most one 4,096-byte block, straight into the free end of the result rather than into
    // a separate block that is then appended: the same bytes in the same steps, one copy fewer,
    // which is most of the cost for images kept as uncompressed meta-blocks.
    std::string decoded;
    decoded.reserve(stored.size());

    const auto* input = reinterpret_cast<const std::uint8_t*>(stored.data());
    std::size_t input_left = stored.size();
    std::size_t piece_left = 0;  // bytes of the current piece the decoder has not taken yet
    for (;;) {
        if (piece_left == 0) {
            piece_left = std::min(decode_step, input_left);
            input_left -= piece_left;
        }
        const std::size_t used = decoded.size();
        const std::size_t room = decoded.capacity() - used;
        const std::size_t block = room == 0 ? decode_step : std::min(decode_step, room);
        BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
        decoded.resize_and_overwrite(used + block, [&](char* buffer, std::size_t) {
            const std::uint8_t* next_in = input;
            std::size_t available_in = piece_left;
            auto* next_out = reinterpret_cast<std::uint8_t*>(buffer + used);
            std::size_t available_out = block;
            result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                                   nullptr);
            input = next_in;
            piece_left = available_in;
            return used + (block - available_out);
        });

        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                // Bytes after the end of the stream mean the entry is not the one stream the build
                // wrote, so it is treated like any other damaged entry.
                if (piece_left != 0 || input_left != 0) return std::nullopt;
                return decoded;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (piece_left == 0 && input_left == 0) return std::nullopt;  // the input ends before the stream
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
                return std::nullopt;
        }
    }
}

}  // namespace

std::optional<std::string> get_builtin_asset(const BuiltinAssets& assets, std::string_view key) {
    const AssetEntry* entry = find_perfect_hash_entry(assets.asset_map, key);
    if (entry == nullptr) return std::nullopt;
    return decode_stream(entry->value);
}

std::span<const AssetEntry> iter_builtin_assets(const BuiltinAssets& assets) { return assets.asset_map.entries; }

std::vector<CspHash> builtin_asset_csp_hashes(const BuiltinAssets& assets, std::string_view page_path) {
    std::vector<CspHash> hashes(assets.global_csp_hashes.begin(), assets.global_csp_hashes.end());
    if (const auto* page = find_perfect_hash_entry(assets.page_csp_hashes, page_path)) {
        hashes.insert(hashes.end(), page->value.begin(), page->value.end());
    }
    return hashes;
}

}  // namespace wrenholm
