#include "base/base64.h"

#include "base/sodium_ready.h"

#include <sodium.h>

#include <array>
#include <cstdint>

namespace wrenholm {
namespace {

constexpr std::uint8_t not_in_alphabet = 0xff;

constexpr std::array<std::uint8_t, 256> decode_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(not_in_alphabet);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto sextet_of = decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    require_sodium();
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length counts the terminating NUL that sodium_bin2base64 writes.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    text.pop_back();
    return text;
}

// Decoded by hand: callers here need the one canonical form, and an error that says what is wrong.
Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return fail("invalid Base64: length is not a multiple of 4");

    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data_end = text.size() - padding;

    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < data_end; ++i) {
        const std::uint8_t sextet = sextet_of[static_cast<unsigned char>(text[i])];
        if (sextet == not_in_alphabet) {
            if (text[i] == '=') return fail("invalid Base64: misplaced padding");
            return fail("invalid Base64: invalid character at offset " + std::to_string(i));
        }
        bits = (bits << 6) | sextet;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<char>((bits >> bit_count) & 0xff));
        }
    }
    // What is left over is the padding bits of the last group; the canonical form has them zero.
    if ((bits & ((1u << bit_count) - 1)) != 0) return fail("invalid Base64: non-zero padding bits");
    return bytes;
}

}  // namespace wrenholm
