#pragma once

#include <string>

#include "framework/dialogs.h"
#include "framework/event_loop.h"

namespace wrenholm {

// Error boxes as MessageBoxW: error icon, one OK button, no owner window. While a box is open its own
// message loop goes on dispatching the thread's messages, so posted tasks and the windows keep being
// served even when the box was opened on the loop thread.
class DialogsWin final : public Dialogs {
public:
    explicit DialogsWin(EventLoop& loop) : loop_(loop) {}

    // Shown on the calling thread, which waits for the user.
    void show_error_blocking(const std::string& title, const std::string& text) override;
    // Shown on a thread of its own, so the caller goes on at once; from a task of the loop when no thread
    // can be started.
    void show_error(const std::string& title, const std::string& text) override;

private:
    EventLoop& loop_;
};

}  // namespace wrenholm
