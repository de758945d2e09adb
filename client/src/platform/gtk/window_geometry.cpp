/*
 * Converts window coordinates and lengths between logical and physical pixels; every result passes
 * through usable_scale for the factor and saturate for the integer range.
 */
#include "platform/gtk/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wrenholm {
namespace {

// A zero, negative, NaN or infinite factor becomes 1.0, so no conversion divides by zero.
double usable_scale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

template <class Int>
Int saturate(double value) {
    // NaN would pass through clamp unchanged, and casting it is undefined.
    if (std::isnan(value)) return 0;
    constexpr auto lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr auto hi = static_cast<double>(std::numeric_limits<Int>::max());
    // Out-of-range values stick to the limit: 3e9 as int32 gives 2147483647.
    return static_cast<Int>(std::clamp(value, lo, hi));
}

}  // namespace

std::int32_t physical_from_logical(double logical, double scale) {
    return saturate<std::int32_t>(std::round(logical * usable_scale(scale)));
}

std::uint32_t physical_length_from_logical(double logical, double scale) {
    return saturate<std::uint32_t>(std::round(logical * usable_scale(scale)));
}

int logical_from_physical(std::int64_t physical, double scale) {
    // Physical 5 at scale 2 gives 2.
    return saturate<int>(std::floor(static_cast<double>(physical) / usable_scale(scale)));
}

PhysicalRect physical_rect(int x, int y, int width, int height, double scale) {
    // A negative width or height becomes 0 before the unsigned conversion.
    return PhysicalRect{{physical_from_logical(x, scale), physical_from_logical(y, scale)},
                        {physical_length_from_logical(std::max(width, 0), scale),
                         physical_length_from_logical(std::max(height, 0), scale)}};
}

}  // namespace wrenholm
