/*
 * Turns RGBA pixels into an owned icon that windows share, and hands that icon to a window for
 * both its icon slots. Also loads the program's shared resource icon at a given size for the
 * window class.
 */
#include "platform/win/window_icon_win.h"

#include "platform/win/tray_win.h"

namespace wrenholm {
namespace {

// The resource id of the program's icon (client/windows/wrenholm-launcher.rc.in).
constexpr int kProgramIconResource = 1;

}  // namespace

std::shared_ptr<const WindowIconWin> WindowIconWin::from_rgba(const IconImage& image) {
    UniqueIcon icon = icon_from_rgba(image);
    if (!icon) return nullptr;
    return std::shared_ptr<const WindowIconWin>(new WindowIconWin(std::move(icon)));
}

void WindowIconWin::apply_to(HWND window) const {
    // Both slots get the same handle. The window does not take it over, so icon_ must outlive
    // every window it is applied to.
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_.get()));
}

HICON program_icon(int width, int height) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIconResource), IMAGE_ICON,
                                         width, height, LR_DEFAULTCOLOR | LR_SHARED));
}

}  // namespace wrenholm
