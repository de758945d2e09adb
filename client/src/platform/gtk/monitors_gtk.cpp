#include "platform/gtk/monitors_gtk.h"

#include <gtk/gtk.h>

#include "platform/gtk/window_geometry.h"

namespace wrenholm {

Monitor describe_monitor(GdkMonitor* monitor) {
    const double scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{};
    GdkRectangle workarea{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    Monitor result;
    if (const char* model = gdk_monitor_get_model(monitor)) result.name = model;
    result.scale_factor = scale;
    result.bounds = physical_rect(geometry.x, geometry.y, geometry.width, geometry.height, scale);
    result.work_area = physical_rect(workarea.x, workarea.y, workarea.width, workarea.height, scale);
    return result;
}

std::vector<Monitor> list_monitors(GdkDisplay* display) {
    std::vector<Monitor> monitors;
    if (display == nullptr) return monitors;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(describe_monitor(monitor));
    }
    return monitors;
}

std::optional<Monitor> primary_monitor_of(GdkDisplay* display) {
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) return std::nullopt;
    return describe_monitor(monitor);
}

}  // namespace wrenholm
