#pragma once

#include "platform/gtk/gobject_ref.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace wrenholm {

// A move the window manager runs for the program (gtk_window_begin_move_drag) ends with the button's
// release, which goes to the window manager: it holds the pointer meanwhile. The web view saw the press
// only, and its page would take the next press for another button of the same gesture, so that the
// user's next click is lost. This hands the view the release it missed as soon as a pointer event that
// reaches it shows the button up: the window manager's ungrab brings the pointer "back" into the window
// with its buttons' state, and a pointer that ends elsewhere brings it when it comes back.
class ReleaseAfterMove {
public:
    explicit ReleaseAfterMove(GtkWidget* view);
    ReleaseAfterMove(const ReleaseAfterMove&) = delete;
    ReleaseAfterMove& operator=(const ReleaseAfterMove&) = delete;

    // A move with this button held (1 to 3) has been handed to the window system.
    void move_started(unsigned button) { owed_button_ = button; }

private:
    static int on_event(GtkWidget* view, GdkEvent* event, void* self);

    SignalConnection connection_;
    unsigned owed_button_ = 0;  // 0: no release is owed
};

}  // namespace wrenholm
