#pragma once

#include <optional>
#include <vector>

#include "framework/geometry.h"

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GdkMonitor GdkMonitor;

namespace wrenholm {

// A GDK monitor in physical pixels: geometry and work area (what panels leave free, from the window
// manager's _NET_WORKAREA; the whole monitor when no window manager publishes one) times its scale.
[[nodiscard]] Monitor describe_monitor(GdkMonitor* monitor);

// Every monitor in GDK's order.
[[nodiscard]] std::vector<Monitor> list_monitors(GdkDisplay* display);
// The primary monitor; none when the X server names none.
[[nodiscard]] std::optional<Monitor> primary_monitor_of(GdkDisplay* display);

}  // namespace wrenholm
