#pragma once

#include <filesystem>

#include "platform/posix/posix_environment.h"

namespace wrenholm {

// How WebKit paints the pages. By default it paints through GL on the GPU. Without a GPU, GL is Mesa's
// software renderer, and there WebKit's GPU painting is the slow road: every new kind of drawing is a
// shader that LLVM compiles on the spot (a second and more of one core for a page's first frames), and
// the web process waits for the painting before it goes on, so the next page's load waits with it.
// Painting on the CPU needs no shaders. So without a GPU the client asks WebKit for its CPU painting;
// with one nothing changes, and what the user set in the environment is kept.
inline constexpr const char* kWebKitCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether the user can reach a GPU: a DRM render node in `dri_folder` that they may open for reading
// and writing (the node WebKit's web processes render through).
[[nodiscard]] bool gpu_render_node_usable(const std::filesystem::path& dri_folder = "/dev/dri");

// Whether WebKit should be told to paint on the CPU: not when the environment already says how it
// paints; yes when Mesa is told to render in software; otherwise when no GPU can be reached.
[[nodiscard]] bool webkit_should_paint_on_cpu(const PosixEnvironment& environment, bool gpu_usable);

// Sets kWebKitCpuPaintingVariable in the process environment when webkit_should_paint_on_cpu says so,
// so that the web processes WebKit starts inherit it. It changes the process environment: call it before
// GTK starts and before any other thread exists. Returns whether it set the variable.
bool choose_webkit_painting(const PosixEnvironment& environment);

}  // namespace wrenholm
