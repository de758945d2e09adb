#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wrenholm {

// Window geometry is handled in physical pixels: positions are signed, sizes unsigned.
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// Logical pixels are physical pixels divided by the monitor's scale factor.
struct LogicalSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
    friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

// How far a window's frame (title bar, borders) reaches beyond its client area on each side, in physical
// pixels; none where the window has no frame.
struct FrameExtents {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

struct PhysicalRect {
    PhysicalPosition position;
    PhysicalSize size;
    friend bool operator==(const PhysicalRect&, const PhysicalRect&) = default;
};

// One monitor as the desktop reports it. The work area is the part that panels and taskbars leave free.
struct Monitor {
    std::string name;
    PhysicalRect bounds;
    PhysicalRect work_area;
    double scale_factor = 1.0;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

}  // namespace wrenholm
