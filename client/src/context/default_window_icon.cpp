#include "context/default_window_icon.h"

namespace wrenholm {

WindowIcon default_window_icon() { return WindowIcon{icon_data::default_window_icon_rgba(), 32, 32}; }

}  // namespace wrenholm
