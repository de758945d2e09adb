/*
 * Builds the notification-area icon and routes its messages. create registers the class, makes the
 * hidden window, stores the object in the window's user data and adds the icon. The window
 * procedure reads that pointer back, sending callback clicks to on_click and the shell's restart
 * broadcast to add_icon. The destructor clears the pointer first, so later messages fall through
 * to the default procedure.
 */
#include "platform/win/tray_win.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cstring>
#include <utility>

#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"
#include "platform/win/window_class.h"

namespace wrenholm {
namespace {

constexpr const wchar_t* kTrayWindowClass = L"WrenholmTray";
constexpr UINT kIconId = 1;

}  // namespace

TrayClick tray_click_of(UINT event) {
    switch (event) {
    case WM_CONTEXTMENU:  // right button, or the keyboard's menu key
        return TrayClick::Right;
    case NIN_SELECT:  // left button, or Enter / space on the focused icon
    case NIN_KEYSELECT:
        return TrayClick::Left;
    default:
        return TrayClick::Other;
    }
}

UniqueIcon icon_from_rgba(const IconImage& image) {
    // Refuses a zero side, or a buffer shorter than width × height × 4 bytes, so the copy loop
    // never reads past the pixels. A 16×16 image needs 1024 bytes.
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4) {
        return UniqueIcon();
    }
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image.width);
    header.bV5Height = -static_cast<LONG>(image.height);  // rows from the top
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    // With these masks, each little-endian 32-bit pixel lies in memory as B, G, R, A, which is the
    // order the loop writes.
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    const UniqueScreenDeviceContext screen(GetDC(nullptr));
    const UniqueBitmap color(
        CreateDIBSection(screen.get(), reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!color) return UniqueIcon();
    auto* out = static_cast<std::uint8_t*>(bits);
    // Swaps red and blue in each pixel: source bytes R,G,B,A at i*4 become B,G,R,A in the section,
    // and alpha is copied unchanged.
    for (std::size_t i = 0; i < static_cast<std::size_t>(image.width) * image.height; ++i) {
        out[i * 4 + 0] = image.rgba[i * 4 + 2];
        out[i * 4 + 1] = image.rgba[i * 4 + 1];
        out[i * 4 + 2] = image.rgba[i * 4 + 0];
        out[i * 4 + 3] = image.rgba[i * 4 + 3];
    }
    // The alpha channel decides; the mask only has to exist. The icon holds copies of both bitmaps.
    const UniqueBitmap mask(CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr));
    if (!mask) return UniqueIcon();
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color.get();
    info.hbmMask = mask.get();
    return UniqueIcon(CreateIconIndirect(&info));
}

TrayWin::TrayWin(const TraySpec& spec, std::shared_ptr<MenuWin> menu, LogSink log)
    : Tray(spec, menu),
      tooltip_(wide_from_utf8(spec.tooltip)),
      menu_(std::move(menu)),
      log_(log ? std::move(log) : LogSink(write_line_to_stderr)) {}

Result<std::shared_ptr<TrayWin>> TrayWin::create(const TraySpec& spec, std::shared_ptr<MenuWin> menu, LogSink log) {
    std::shared_ptr<TrayWin> tray(new TrayWin(spec, std::move(menu), std::move(log)));
    WRENHOLM_TRY(register_window_class(kTrayWindowClass, &TrayWin::window_procedure, "the tray's window class"));
    // This is zero when the message cannot be registered. The window procedure tests for zero, so
    // a zero value never matches a message.
    tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    if (spec.icon) tray->icon_ = icon_from_rgba(*spec.icon);
    tray->window_.reset(CreateWindowExW(0, kTrayWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), nullptr));
    if (!tray->window_) return fail(last_win_error("CreateWindowExW").prefixed("the tray's window"));
    // The pointer is set only after the window exists, so messages sent during creation find no
    // object and go to DefWindowProcW.
    SetWindowLongPtrW(tray->window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
    // A refused add is not an error here: add_icon logs it and retries on TaskbarCreated.
    tray->add_icon();
    return tray;
}

TrayWin::~TrayWin() {
    if (window_) {
        // Cleared before the icon is removed and the window destroyed, so no message during
        // teardown reaches this object.
        SetWindowLongPtrW(window_.get(), GWLP_USERDATA, 0);
        if (added_) {
            NOTIFYICONDATAW data{};
            data.cbSize = sizeof data;
            data.hWnd = window_.get();
            data.uID = kIconId;
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
        window_.reset();
    }
}

void TrayWin::add_icon() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_.get();
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (icon_ ? NIF_ICON : 0);
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = icon_.get();
    // One slot is left for the terminating zero, which data{} already wrote, so a longer tooltip
    // is cut to fit.
    const std::size_t length = std::min(tooltip_.size(), std::size(data.szTip) - 1);
    std::memcpy(data.szTip, tooltip_.data(), length * sizeof(wchar_t));
    // The shell may still hold the icon from before it restarted; then it is only brought up to date.
    added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE || Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    if (!added_) {
        if (!failure_logged_) log_("the notification area took no icon; it is added when the taskbar comes");
        failure_logged_ = true;
        return;
    }
    // The version is set only after a successful add. It makes callbacks carry the event in
    // lParam's low word and the anchor point in wParam.
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
}

LRESULT CALLBACK TrayWin::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<TrayWin*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        if (message == kCallbackMessage) {
            // Version 4: the event in the low word, the anchor point in wParam.
            self->on_click(tray_click_of(LOWORD(lparam)), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
            return 0;
        }
        // failure_logged_ is never reset, so however many re-adds fail, the log gets one line.
        if (message == self->taskbar_created_ && message != 0) {
            self->add_icon();
            return 0;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void TrayWin::on_click(TrayClick click, POINT at) {
    // With no menu, the click is not even reported. Otherwise report_click decides whether the
    // menu opens at the anchor point.
    if (!menu_ || !report_click(click)) return;
    menu_->track(window_.get(), at, nullptr);
}

}  // namespace wrenholm
