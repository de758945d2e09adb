#pragma once

namespace wrenholm {

// The nearest integer, halves away from zero, computed exactly: std::round of some C libraries
// (mingw-w64's) adds 0.5 first and turns 0.49999999999999994 into 1. NaN and infinities come back as
// they are.
[[nodiscard]] double round_half_away_from_zero(double value);

}  // namespace wrenholm
