#include "platform/win/dialogs_win.h"

#include <windows.h>

#include <system_error>
#include <thread>

#include "platform/win/wide_text.h"

namespace wrenholm {
namespace {

void show_box(const std::string& title, const std::string& text) {
    MessageBoxW(nullptr, wide_from_utf8(text).c_str(), wide_from_utf8(title).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

void DialogsWin::show_error_blocking(const std::string& title, const std::string& text) { show_box(title, text); }

void DialogsWin::show_error(const std::string& title, const std::string& text) {
    // A thread of its own, which ends when the box is closed: the loop and every window go on meanwhile,
    // and a box still open when the client ends goes with it.
    try {
        std::thread([title, text] { show_box(title, text); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the loop shows it, its box's own message loop serving the windows.
        loop_.post([title, text] { show_box(title, text); });
    }
}

}  // namespace wrenholm
