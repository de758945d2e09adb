/*
 * Reads the monitor layout from Win32 into Monitor values in physical pixels. describe_monitor
 * turns an HMONITOR into a Monitor by pairing the GetMonitorInfoW bounds with the scale of the
 * monitor's effective DPI. list_monitors feeds it every monitor from EnumDisplayMonitors, and
 * primary_monitor_now feeds it the monitor at the desktop origin.
 */
#include "platform/win/monitors_win.h"

#include <shellscalingapi.h>

#include <cmath>

#include "platform/win/wide_text.h"

namespace wrenholm {
namespace {

// A right or bottom edge that lies before its origin gives a size of 0 rather than wrapping to a
// huge unsigned value.
PhysicalRect rect_of(const RECT& rect) {
    return PhysicalRect{PhysicalPosition{rect.left, rect.top},
                        PhysicalSize{static_cast<std::uint32_t>(std::max<LONG>(rect.right - rect.left, 0)),
                                     static_cast<std::uint32_t>(std::max<LONG>(rect.bottom - rect.top, 0))}};
}

// A monitor that cannot be described is skipped, and returning TRUE keeps the enumeration going.
BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    if (auto described = describe_monitor(monitor)) reinterpret_cast<std::vector<Monitor>*>(data)->push_back(*described);
    return TRUE;
}

}  // namespace

void use_per_monitor_dpi() {
    // Refused when the manifest or an earlier call has set it; either way the process is DPI aware.
    (void)SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// A DPI of 0 counts as scale 1; otherwise 144 DPI gives 144 / 96 = 1.5.
double scale_for_dpi(UINT dpi) { return dpi == 0 ? 1.0 : static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI; }

UINT monitor_dpi(HMONITOR monitor) {
    UINT dpi_x = USER_DEFAULT_SCREEN_DPI;
    UINT dpi_y = USER_DEFAULT_SCREEN_DPI;
    if (monitor == nullptr || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) {
        return USER_DEFAULT_SCREEN_DPI;
    }
    return dpi_x;
}

// Rounds to the nearest pixel, halves away from zero: 15 logical at scale 1.25 is 18.75, so 19.
int physical_from_logical_length(double logical, double scale) {
    return static_cast<int>(std::lround(logical * scale));
}

std::optional<Monitor> describe_monitor(HMONITOR monitor) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
    return Monitor{utf8_from_wide(info.szDevice), rect_of(info.rcMonitor), rect_of(info.rcWork),
                   scale_for_dpi(monitor_dpi(monitor))};
}

std::vector<Monitor> list_monitors() {
    std::vector<Monitor> monitors;
    EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

std::optional<Monitor> primary_monitor_now() {
    // The primary monitor is the one whose top-left corner is the desktop's origin.
    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // No monitor at (0, 0), or one there that is not flagged primary, gives none.
    if (primary == nullptr || !GetMonitorInfoW(primary, &info) || (info.dwFlags & MONITORINFOF_PRIMARY) == 0) {
        return std::nullopt;
    }
    return describe_monitor(primary);
}

}  // namespace wrenholm
