#include "platform/gtk/webkit_painting.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

namespace wrenholm {
namespace {

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Mesa reads a boolean variable as false only for these words; any other value is true.
bool mesa_true(const std::string& value) {
    constexpr std::array<std::string_view, 5> kFalse{"0", "n", "no", "f", "false"};
    return std::ranges::find(kFalse, lower(value)) == kFalse.end();
}

// Mesa's software rasterizers, by the names GALLIUM_DRIVER takes.
bool software_gallium_driver(const std::string& value) {
    const std::string name = lower(value);
    return name == "llvmpipe" || name == "softpipe";
}

}  // namespace

bool gpu_render_node_usable(const std::filesystem::path& dri_folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(dri_folder, error);
    if (error) return false;
    for (const auto& entry : entries) {
        if (!entry.path().filename().string().starts_with("renderD")) continue;
        if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

bool webkit_should_paint_on_cpu(const PosixEnvironment& environment, bool gpu_usable) {
    // Set to anything, even empty: the user (or a test) chose.
    if (environment.vars.contains(kWebKitCpuPaintingVariable)) return false;
    if (const auto software = environment.var("LIBGL_ALWAYS_SOFTWARE"); software && mesa_true(*software)) return true;
    if (const auto driver = environment.var("GALLIUM_DRIVER"); driver && software_gallium_driver(*driver)) return true;
    return !gpu_usable;
}

bool choose_webkit_painting(const PosixEnvironment& environment) {
    if (!webkit_should_paint_on_cpu(environment, gpu_render_node_usable())) return false;
    return ::setenv(kWebKitCpuPaintingVariable, "1", 0) == 0;
}

}  // namespace wrenholm
