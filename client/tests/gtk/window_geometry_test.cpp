#include "platform/gtk/window_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/gtk/resource_routing.h"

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
    EXPECT_EQ(physical_rect(10, -20, 300, 200, 2), (PhysicalRect{{20, -40}, {600, 400}}));
}

TEST(WindowGeometry, CentresInAnAreaAndKeepsALargeWindowsCornerInside) {
    const PhysicalRect area{{0, 40}, {1920, 1040}};
    EXPECT_EQ(centred_position(area, {1600, 900}), (PhysicalPosition{160, 110}));
    EXPECT_EQ(centred_position(area, {1921, 100}), (PhysicalPosition{0, 510}));
    EXPECT_EQ(centred_position(PhysicalRect{{-1280, 0}, {1280, 1024}}, {101, 1024}), (PhysicalPosition{-691, 0}));
}

TEST(ResourceFilters, MatchLikeWebViewFilters) {
    struct Case {
        const char* uri;
        const char* filter;
        bool matches;
    };
    for (const Case& c : {
             Case{"https://app.quorvane.example/", "https://app.quorvane.example/*", true},
             Case{"https://app.quorvane.example/a/b.js?x=1", "https://app.quorvane.example/*", true},
             Case{"https://app.quorvane.example", "https://app.quorvane.example/*", false},
             Case{"https://app.quorvane.example.evil.test/", "https://app.quorvane.example/*", false},
             Case{"http://app.quorvane.example/", "https://app.quorvane.example/*", false},
             Case{"https://www.quorvane.example/x", "https://*.quorvane.example/*", true},
             Case{"https://a/x", "https://a/x", true},
             Case{"https://a/xy", "https://a/x", false},
             Case{"anything", "*", true},
             Case{"", "*", true},
             Case{"abcabd", "*ab*d", true},
         }) {
        EXPECT_EQ(uri_matches_filter(c.uri, c.filter), c.matches) << c.uri << " against " << c.filter;
    }
}

}  // namespace
}  // namespace wrenholm
