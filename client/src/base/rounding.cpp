#include "base/rounding.h"

#include <cmath>

namespace wrenholm {

double round_half_away_from_zero(double value) {
    if (!std::isfinite(value)) return value;
    const double whole = std::trunc(value);
    // Exact: both are multiples of the value's last place, and the difference is below one.
    const double fraction = value - whole;
    if (std::fabs(fraction) >= 0.5) return whole + std::copysign(1.0, value);
    return whole;
}

}  // namespace wrenholm
