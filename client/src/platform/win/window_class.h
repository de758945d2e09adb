#pragma once

#include <windows.h>

#include <string_view>

#include "base/result.h"
#include "platform/win/unique_handle.h"

namespace wrenholm {

// Registers this program's window class `name` with its window procedure; a class registered
// before under that name is taken as it is. `what` names the class in the error. No background brush
// is ever set: nothing is painted under a web view, which a see-through window needs.
struct WindowClassLook {
    UINT style = 0;
    HCURSOR cursor = nullptr;
    HICON icon = nullptr;
    HICON small_icon = nullptr;
};
[[nodiscard]] Result<void> register_window_class(const wchar_t* name, WNDPROC procedure, std::string_view what,
                                                 const WindowClassLook& look = {});
// The same for a class that lasts only while its owner does: the owner unregisters the class it
// registered. A class registered before under that name is taken as it is and stays its registrant's,
// so the owner is then empty.
[[nodiscard]] Result<UniqueWindowClass> register_owned_window_class(const wchar_t* name, WNDPROC procedure,
                                                                    std::string_view what,
                                                                    const WindowClassLook& look = {});

}  // namespace wrenholm
