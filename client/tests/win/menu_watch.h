/*
 * Installs a WH_CALLWNDPROC hook on the constructing thread that catches WM_INITMENUPOPUP. The
 * hook appends the popup's handle to `opened` and calls EndMenu, so the menu's modal loop returns
 * at once. A static pointer names the one watching instance: the constructor sets it and the
 * destructor unhooks and then clears it. Two live instances would therefore share one pointer.
 */
#pragma once

#include <windows.h>

#include <vector>

namespace wrenholm::test {

// Notes every menu that opens on this thread and closes it at once.
class MenuWatch {
public:
    MenuWatch() {
        current() = this;
        hook_ = SetWindowsHookExW(WH_CALLWNDPROC, &MenuWatch::watch, nullptr, GetCurrentThreadId());
    }
    ~MenuWatch() {
        UnhookWindowsHookEx(hook_);
        current() = nullptr;
    }
    MenuWatch(const MenuWatch&) = delete;
    MenuWatch& operator=(const MenuWatch&) = delete;
    std::vector<HMENU> opened;

private:
    static MenuWatch*& current() {
        static MenuWatch* watch = nullptr;
        return watch;
    }
    static LRESULT CALLBACK watch(int code, WPARAM wparam, LPARAM lparam) {
        const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
        if (code == HC_ACTION && call->message == WM_INITMENUPOPUP && current() != nullptr) {
            current()->opened.push_back(reinterpret_cast<HMENU>(call->wParam));
            EndMenu();
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }
    HHOOK hook_ = nullptr;
};

}  // namespace wrenholm::test
