#pragma once

#include <string>
#include <utility>

#include "framework/dialogs.h"
#include "framework/event_loop.h"
#include "framework/log_sink.h"

namespace wrenholm {

// Error boxes as GtkMessageDialog: error icon, one OK button, no parent window. A blocking box runs
// GTK's modal loop (gtk_dialog_run), in which posted tasks and other windows go on being served, as
// they are while a Windows message box is open. Either call may come from any thread; the box itself
// is always made on the loop thread.
class DialogsGtk final : public Dialogs {
public:
    // What fails while a box is shown goes to `log` (empty: standard error).
    explicit DialogsGtk(EventLoop& loop, LogSink log = {}) : loop_(loop), log_(std::move(log)) {}

    void show_error_blocking(const std::string& title, const std::string& text) override;
    void show_error(const std::string& title, const std::string& text) override;

private:
    EventLoop& loop_;
    LogSink log_;
};

}  // namespace wrenholm
