#pragma once

#include <string>

#include "framework/geometry.h"

namespace wrenholm {

struct WindowSpec;

// Where a window of the given outer size sits centred in an area. A window larger than the area keeps
// its top-left corner in the area, so that its title bar stays reachable.
[[nodiscard]] PhysicalPosition centred_position(const PhysicalRect& area, PhysicalSize outer);

// The address a window's web view opens first: an external URL as given, a local page resolved
// against the desktop's local origin ("index.html" and "/index.html" are the same page).
[[nodiscard]] std::string first_page_url(const std::string& local_origin, const WindowSpec& spec);

}  // namespace wrenholm
