#include "platform/win/dialogs_win.h"

#include <windows.h>

#include "platform/win/wide_text.h"

namespace wrenholm {
namespace {

void show_box(const std::string& title, const std::string& text) {
    MessageBoxW(nullptr, wide_from_utf8(text).c_str(), wide_from_utf8(title).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace

void DialogsWin::show_error_blocking(const std::string& title, const std::string& text) { show_box(title, text); }

void DialogsWin::show_error(const std::string& title, const std::string& text) {
    loop_.post([title, text] { show_box(title, text); });
}

}  // namespace wrenholm
