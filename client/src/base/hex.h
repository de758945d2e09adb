#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wrenholm {

// Lower-case hexadecimal text of bytes, two digits per byte, no separators.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string hex_encode(std::string_view bytes);

}  // namespace wrenholm
