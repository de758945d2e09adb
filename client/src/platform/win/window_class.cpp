/*
 * Fills a WNDCLASSEXW from a WindowClassLook and registers it for the running module.
 * register_window_class goes through the owned form and then gives up ownership, so the class
 * stays registered until the program ends.
 */
#include "platform/win/window_class.h"

#include "platform/win/win_error.h"

namespace wrenholm {

Result<UniqueWindowClass> register_owned_window_class(const wchar_t* name, WNDPROC procedure, std::string_view what,
                                                      const WindowClassLook& look) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = look.style;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = look.cursor;
    window_class.hIcon = look.icon;
    window_class.hIconSm = look.small_icon;
    window_class.lpszClassName = name;
    const ATOM atom = RegisterClassExW(&window_class);
    // RegisterClassExW returns 0 when the name is already taken, and that case is not a failure:
    // the returned owner then wraps atom 0, so it has nothing to unregister. GetLastError has to
    // be read here, straight after the call.
    if (atom == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return fail(last_win_error("RegisterClassExW").prefixed(what));
    }
    return UniqueWindowClass(atom);
}

Result<void> register_window_class(const wchar_t* name, WNDPROC procedure, std::string_view what,
                                   const WindowClassLook& look) {
    // The program's own classes stay registered until it ends.
    auto registered = WRENHOLM_TRY_TAKE(register_owned_window_class(name, procedure, what, look));
    (void)registered.release();
    return {};
}

}  // namespace wrenholm
