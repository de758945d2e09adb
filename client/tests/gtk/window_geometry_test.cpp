/*
 * Checks the pixel conversions: logical to physical rounds halves away from zero, clamps values
 * past the int32 range, maps NaN to zero and treats a scale of zero or below as 1, while physical
 * to logical rounds down and a negative length becomes zero.
 */
#include "platform/gtk/window_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wrenholm {
namespace {

TEST(WindowGeometry, ConvertsBetweenLogicalAndPhysicalPixels) {
    struct Case {
        double logical;
        double scale;
        std::int32_t physical;
    };
    for (const Case& c : {Case{100, 1, 100}, Case{100, 2, 200}, Case{280, 1.5, 420}, Case{0.5, 1, 1},
                          Case{-0.5, 1, -1}, Case{-10, 2, -20}, Case{1e12, 1, std::numeric_limits<std::int32_t>::max()},
                          Case{std::nan(""), 1, 0}, Case{10, 0, 10}, Case{10, -2, 10}}) {
        EXPECT_EQ(physical_from_logical(c.logical, c.scale), c.physical) << c.logical << " at " << c.scale;
    }
    EXPECT_EQ(physical_length_from_logical(-5, 1), 0u);
    EXPECT_EQ(logical_from_physical(101, 2), 50);
    EXPECT_EQ(logical_from_physical(-101, 2), -51);  // down, not toward zero
    EXPECT_EQ(logical_from_physical(420, 1.5), 280);
    // Scaling by 2 multiplies position and size alike: (10, -20) becomes (20, -40) and 300x200
    // becomes 600x400.
    EXPECT_EQ(physical_rect(10, -20, 300, 200, 2), (PhysicalRect{{20, -40}, {600, 400}}));
}

}  // namespace
}  // namespace wrenholm
