#pragma once

#include <windows.h>

#include <memory>
#include <utility>

#include "framework/menu.h"
#include "platform/win/unique_handle.h"

namespace wrenholm {

// The icon a window shows in its title bar, the taskbar and Alt+Tab. Destroyed with the last window
// that holds it: WM_SETICON does not take an icon over.
class WindowIconWin {
public:
    // Null when Windows cannot make an icon of the pixels.
    [[nodiscard]] static std::shared_ptr<const WindowIconWin> from_rgba(const IconImage& image);
    [[nodiscard]] HICON handle() const { return icon_.get(); }
    // Gives the window the icon for both its sizes; Windows scales it for the small one.
    void apply_to(HWND window) const;

private:
    explicit WindowIconWin(UniqueIcon icon) : icon_(std::move(icon)) {}
    UniqueIcon icon_;
};

// The program's own icon (the first of its icon resource) at a size, for the window class; null in a
// program without one. Shared: the system keeps it for the life of the process.
[[nodiscard]] HICON program_icon(int width, int height);

}  // namespace wrenholm
