/*
 * Checks round_half_away_from_zero on exact halves and values just below a half. It also covers
 * the edge where doubles stop having fractions, and signed zero, NaN and infinity.
 */
#include "base/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace wrenholm {
namespace {

TEST(Rounding, HalvesGoAwayFromZeroAndNothingBelowAHalfDoes) {
    struct Case {
        double value;
        double rounded;
    };
    // In double arithmetic, adding 0.5 to this value and flooring gives 1.0, so this case tells a
    // true half-away rounding from that shortcut.
    const double below_half = std::nextafter(0.5, 0.0);  // 0.49999999999999994
    // From 2^52 on every double is a whole number, so 4503599627370497.0 must come back as it is.
    const std::vector<Case> cases = {
        {0.0, 0.0},
        {below_half, 0.0},
        {-below_half, 0.0},
        {0.5, 1.0},
        {-0.5, -1.0},
        {1.5, 2.0},
        {2.5, 3.0},
        {-2.5, -3.0},
        {2.4999999999999996, 2.0},
        {4503599627370495.5, 4503599627370496.0},  // the largest value with a fraction
        {4503599627370497.0, 4503599627370497.0},
        {-4503599627370495.5, -4503599627370496.0},
        {1e300, 1e300},
        {2147483647.5, 2147483648.0},
    };
    for (const Case& c : cases) EXPECT_EQ(round_half_away_from_zero(c.value), c.rounded) << std::hexfloat << c.value;
    EXPECT_EQ(below_half, 0.49999999999999994);
    // A negative input that rounds to zero keeps its sign and gives -0.0.
    EXPECT_TRUE(std::signbit(round_half_away_from_zero(-0.25)));
    EXPECT_TRUE(std::isnan(round_half_away_from_zero(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_EQ(round_half_away_from_zero(-std::numeric_limits<double>::infinity()),
              -std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace wrenholm
