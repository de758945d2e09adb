// The default window icon must be the pixels of the 32 x 32 program icon. ImageMagick decodes the
// PNG independently of the build tool; the test is skipped where it is not installed.

#include <gtest/gtest.h>

#include <string>

#include "context/default_window_icon.h"
#include "shell/node_runner.h"

namespace wrenholm {
namespace {

TEST(DefaultWindowIcon, IsThe32PixelProgramIconAsRgba) {
    const WindowIcon icon = default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);

    if (!testing::program_available("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    const auto run = testing::run_captured(std::string("convert '") + WRENHOLM_SOURCE_DIR +
                                           "/client/icons/32x32.png' -depth 8 rgba:-");
    ASSERT_EQ(run.exit_code, 0);
    const std::string& decoded = run.output;

    ASSERT_EQ(decoded.size(), 4096u);
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), decoded.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    // The corners of the tile are transparent, its middle is not.
    EXPECT_EQ(icon.rgba[3], 0);
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace wrenholm
