#pragma once

// The application's default window icon: the 32 x 32 image of the program icon as RGBA pixels,
// decoded from client/icons/32x32.png at build time and used in place.

#include <cstdint>
#include <span>

namespace wrenholm {

// Rows from the top, 4 bytes per pixel in the order red, green, blue, alpha.
struct WindowIcon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

[[nodiscard]] WindowIcon default_window_icon();

namespace icon_data {
// Defined by the generated icon source.
[[nodiscard]] std::span<const std::uint8_t, 32 * 32 * 4> default_window_icon_rgba();
}  // namespace icon_data

}  // namespace wrenholm
