#include "framework/window.h"

#include "framework/window_placement.h"

namespace wrenholm {

Result<void> Window::center() {
    WRENHOLM_TRY_TAKE(monitor, centring_monitor_impl());
    if (!*monitor) return fail("the window is on no monitor");
    WRENHOLM_TRY_TAKE(size, outer_size());
    return move_centred_impl(centred_position((*monitor)->work_area, *size));
}

}  // namespace wrenholm
