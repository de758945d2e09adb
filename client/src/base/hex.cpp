#include "base/hex.h"

namespace wrenholm {
namespace {

std::string encode(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(size * 2, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 0x0f];
    }
    return text;
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes.data(), bytes.size());
}

std::string hex_encode(std::string_view bytes) {
    return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace wrenholm
