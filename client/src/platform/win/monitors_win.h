#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "framework/geometry.h"

namespace wrenholm {

// Makes this process aware of each monitor's DPI (per-monitor v2), so that Windows does not stretch its
// windows' bitmaps and geometry crosses the ports in physical pixels. Call once at start, before any
// window is made; a process whose manifest already says so keeps that.
void use_per_monitor_dpi();

// Windows counts 96 dots per inch as a scale of 1.
[[nodiscard]] double scale_for_dpi(UINT dpi);
// The DPI of a monitor (96 when it cannot be read).
[[nodiscard]] UINT monitor_dpi(HMONITOR monitor);
[[nodiscard]] int physical_from_logical_length(double logical, double scale);

// A monitor in physical pixels: its bounds, its work area (what the taskbar leaves free) and the scale
// of its effective DPI.
[[nodiscard]] std::optional<Monitor> describe_monitor(HMONITOR monitor);
// Every monitor in the system's order.
[[nodiscard]] std::vector<Monitor> list_monitors();
// The primary monitor; none when the system names none.
[[nodiscard]] std::optional<Monitor> primary_monitor_now();

}  // namespace wrenholm
