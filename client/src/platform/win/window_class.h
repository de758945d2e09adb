#pragma once

#include <windows.h>

#include <string_view>

#include "base/result.h"

namespace wrenholm {

// Registers this program's window class `name` with its window procedure; a class registered
// before under that name is taken as it is. `what` names the class in the error.
[[nodiscard]] Result<void> register_window_class(const wchar_t* name, WNDPROC procedure, std::string_view what,
                                                 UINT style = 0, HCURSOR cursor = nullptr);

}  // namespace wrenholm
