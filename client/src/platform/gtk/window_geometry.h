#pragma once

#include <cstdint>

#include "framework/geometry.h"

namespace wrenholm {

// GTK 3 on X11 places and sizes windows in logical (application) pixels; the ports speak physical
// pixels. The scale factor is GDK's, an integer on X11, but the conversions accept any positive value.

// A logical length in physical pixels: rounded half away from zero, saturated to 32 bits.
[[nodiscard]] std::int32_t physical_from_logical(double logical, double scale);
[[nodiscard]] std::uint32_t physical_length_from_logical(double logical, double scale);
// A physical coordinate or length in GTK's logical pixels, rounded down so that a window that was
// clamped into an area in physical pixels does not end up one pixel outside it.
[[nodiscard]] int logical_from_physical(std::int64_t physical, double scale);

[[nodiscard]] PhysicalRect physical_rect(int x, int y, int width, int height, double scale);

}  // namespace wrenholm
