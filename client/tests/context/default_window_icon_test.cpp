// The default window icon must be the pixels of the 32 x 32 program icon. ImageMagick decodes the
// PNG independently of the build tool; the test is skipped where it is not installed.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "context/default_window_icon.h"

namespace wrenholm {
namespace {

TEST(DefaultWindowIcon, IsThe32PixelProgramIconAsRgba) {
    const WindowIcon icon = default_window_icon();
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);

    if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
    const std::string command = std::string("convert '") + WRENHOLM_SOURCE_DIR + "/client/icons/32x32.png' -depth 8 rgba:-";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string decoded;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) decoded.append(buffer.data(), n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(decoded.size(), 4096u);
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), decoded.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    // The corners of the tile are transparent, its middle is not.
    EXPECT_EQ(icon.rgba[3], 0);
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace wrenholm
