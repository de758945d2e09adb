#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "framework/log_sink.h"
#include "framework/menu.h"
#include "platform/win/menu_win.h"
#include "platform/win/unique_handle.h"

namespace wrenholm {

// The click a notification-area event is (NOTIFYICON_VERSION_4: the event in the low word of the
// callback's lParam).
[[nodiscard]] TrayClick tray_click_of(UINT event);

// The notification-area icon (Shell_NotifyIconW, version 4) with its menu; each click goes to the Tray
// façade, which says whether the menu opens. Its messages go to a hidden
// window of its own: a top-level one, as the shell's "TaskbarCreated" broadcast, after which the icon
// is added again, reaches no message-only window. When the shell takes no icon (no taskbar yet), the
// tray says so once in the log and adds it when the taskbar comes. Loop thread only.
class TrayWin final : public Tray {
public:
    static constexpr UINT kCallbackMessage = WM_APP + 40;

    static Result<std::shared_ptr<TrayWin>> create(const TraySpec& spec, std::shared_ptr<MenuWin> menu, LogSink log);
    ~TrayWin() override;
    TrayWin(const TrayWin&) = delete;
    TrayWin& operator=(const TrayWin&) = delete;

    // The hidden window the shell reports clicks to.
    [[nodiscard]] HWND message_window() const { return window_.get(); }
    // Whether the shell holds the icon now.
    [[nodiscard]] bool shown() const { return added_; }

private:
    TrayWin(const TraySpec& spec, std::shared_ptr<MenuWin> menu, LogSink log);
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void add_icon();
    void on_click(TrayClick click, POINT at);

    std::wstring tooltip_;
    std::shared_ptr<MenuWin> menu_;
    LogSink log_;
    UniqueWindow window_;
    UniqueIcon icon_;
    UINT taskbar_created_ = 0;
    bool added_ = false;
    bool failure_logged_ = false;
};

// An icon from RGBA pixels, rows from the top; empty when Windows cannot make one.
[[nodiscard]] UniqueIcon icon_from_rgba(const IconImage& image);

}  // namespace wrenholm
