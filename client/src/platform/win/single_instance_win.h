#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "base/result.h"
#include "framework/system.h"
#include "platform/win/handover_text.h"
#include "platform/win/unique_handle.h"

namespace wrenholm {

// One running client per identifier, spoken as every installed version of the client speaks it: the
// running client owns the mutex "<identifier>-sim" and a hidden top-level window of class
// "<identifier>-sic" titled "<identifier>-siw" (top-level, not message-only, so that FindWindowW
// finds it); a later launch sends that window one WM_COPYDATA hand-over and ends.
//
// claim must run on the thread that becomes the event-loop thread: the window belongs to it, so each
// hand-over reaches the handler there, while the sender waits for it in SendMessageW.
class SingleInstanceWin {
public:
    SingleInstanceWin() = default;
    ~SingleInstanceWin();
    SingleInstanceWin(const SingleInstanceWin&) = delete;
    SingleInstanceWin& operator=(const SingleInstanceWin&) = delete;

    // HandedOver: a running client's window took `self`. Primary: this process answers later launches,
    // also when the mutex existed but its window could not be found (that client is not answering).
    Result<SingleInstanceRole> claim(const std::string& identifier, const LaunchArguments& self,
                                     SecondInstanceHandler handler);
    void release();
    Result<SingleInstanceRole> reclaim();

private:
    struct Claim {
        std::string identifier;
        LaunchArguments self;
        SecondInstanceHandler handler;
    };

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    Result<void> open_window(const std::wstring& class_name, const std::wstring& title);

    // The mutex, held where this claim made it, else only kept open.
    UniqueHeldMutex held_mutex_;
    UniqueHandle opened_mutex_;
    UniqueWindowClass window_class_;
    UniqueWindow window_;
    std::optional<Claim> claim_;
};

}  // namespace wrenholm
