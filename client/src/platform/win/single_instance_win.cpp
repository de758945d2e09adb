/*
 * Makes one client the primary for an identifier and forwards later launches to it. claim creates
 * a named mutex; if the mutex already existed and a hidden window with the identifier's class and
 * title is found, this launch's arguments go to that window by WM_COPYDATA and the launch counts
 * as handed over. Otherwise this process keeps the mutex, opens that window itself, and its window
 * procedure passes each handover it receives to the stored handler. release undoes all of this,
 * and reclaim runs claim again with the stored values.
 */
#include "platform/win/single_instance_win.h"

#include <utility>

#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"
#include "platform/win/window_class.h"

namespace wrenholm {

SingleInstanceWin::~SingleInstanceWin() {
    release();
}

Result<SingleInstanceRole> SingleInstanceWin::claim(const std::string& identifier, const LaunchArguments& self,
                                                    SecondInstanceHandler handler) {
    // An earlier claim is dropped first, so one object never holds two mutexes or two windows.
    release();
    const std::wstring wide_identifier = wide_from_utf8(identifier);
    const std::wstring mutex_name = wide_identifier + L"-sim";
    const std::wstring class_name = wide_identifier + L"-sic";
    const std::wstring title = wide_identifier + L"-siw";

    // Initial ownership applies only when this call creates the mutex; an existing one is just
    // opened, which is why the two cases end up in different members.
    UniqueHandle mutex(CreateMutexW(nullptr, TRUE, mutex_name.c_str()));
    if (!mutex) return fail(last_win_error("CreateMutexW").prefixed("single-instance mutex"));
    // CreateMutexW succeeds on an existing mutex too, so this flag must be read right after the
    // call.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (existed) {
        // A mutex with no window means the other holder is gone or has not opened its window yet,
        // so this process goes on to become primary.
        if (HWND running = FindWindowW(class_name.c_str(), title.c_str()); running != nullptr) {
            DWORD process = 0;
            GetWindowThreadProcessId(running, &process);
            // The running client may then bring its window to the front, which Windows refuses to a
            // process that has not been allowed by the one in front.
            AllowSetForegroundWindow(process);
            const std::string data = encode_handover_text(self);
            // The tag lets the receiver ignore a WM_COPYDATA meant for something else.
            COPYDATASTRUCT copy{.dwData = kHandoverCopyDataTag,
                                .cbData = static_cast<DWORD>(data.size()),
                                .lpData = const_cast<char*>(data.data())};
            // SendMessageW waits for the running client to handle the message, so data and copy
            // stay valid until they have been decoded.
            SendMessageW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
            return SingleInstanceRole::HandedOver;
        }
    }
    if (existed) {
        opened_mutex_ = std::move(mutex);
    } else {
        held_mutex_.reset(mutex.release());
    }
    // Stored before the window exists, because the window procedure reads claim_ for every
    // handover.
    claim_ = Claim{identifier, self, std::move(handler)};
    if (auto opened = open_window(class_name, title); !opened) {
        release();
        return fail(std::move(opened.error()));
    }
    return SingleInstanceRole::Primary;
}

Result<void> SingleInstanceWin::open_window(const std::wstring& class_name, const std::wstring& title) {
    window_class_ = WRENHOLM_TRY_TAKE(register_owned_window_class(class_name.c_str(), &SingleInstanceWin::window_procedure,
                                                                 "single-instance window class"));
    // A popup tool window of zero size that takes no activation; it only has to be found by
    // FindWindowW and receive WM_COPYDATA. Passing this as the creation parameter lets WM_NCCREATE
    // store it.
    window_.reset(CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, class_name.c_str(), title.c_str(), WS_POPUP, 0,
                                  0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this));
    if (!window_) return fail(last_win_error("CreateWindowExW").prefixed("single-instance window"));
    return {};
}

void SingleInstanceWin::release() {
    // The window before its class, and both before the mutex: a later launch that finds the mutex free
    // finds no window of ours either.
    window_.reset();
    window_class_.reset();
    held_mutex_.reset();
    opened_mutex_.reset();
}

Result<SingleInstanceRole> SingleInstanceWin::reclaim() {
    if (!claim_) return fail("there was no single-instance claim to renew");
    // claim takes the identifier and arguments by reference and then overwrites claim_ with them,
    // so they are copied out first.
    Claim last = *claim_;
    return claim(last.identifier, last.self, std::move(last.handler));
}

LRESULT CALLBACK SingleInstanceWin::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages that come before WM_NCCREATE find no pointer stored yet and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<SingleInstanceWin*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COPYDATA && self != nullptr && self->claim_) {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // FALSE tells the sender its data was not taken.
        if (copy == nullptr || copy->dwData != kHandoverCopyDataTag) return FALSE;
        LaunchArguments launch =
            decode_handover_text(std::string_view(static_cast<const char*>(copy->lpData), copy->cbData));
        // The handler runs on this window's thread while the sender's SendMessageW is still
        // waiting.
        if (self->claim_->handler) self->claim_->handler(std::move(launch.args), std::move(launch.cwd));
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace wrenholm
