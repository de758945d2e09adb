#include "platform/gtk/release_after_move.h"

#include <gtk/gtk.h>

#include <memory>

namespace wrenholm {
namespace {

GdkModifierType held_mask_of(unsigned button) {
    switch (button) {
        case 1: return GDK_BUTTON1_MASK;
        case 2: return GDK_BUTTON2_MASK;
        case 3: return GDK_BUTTON3_MASK;
        default: return static_cast<GdkModifierType>(0);
    }
}

// Whether the event's state says which buttons are held. A crossing made by a grab that begins (the
// window manager's, or GTK's own when it runs the move) says nothing of them: GDK makes some of those
// itself, with no buttons held.
bool tells_buttons_held(const GdkEvent* event) {
    switch (gdk_event_get_event_type(event)) {
        case GDK_MOTION_NOTIFY:
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
        case GDK_SCROLL:
            return true;
        case GDK_ENTER_NOTIFY:
        case GDK_LEAVE_NOTIFY:
            return event->crossing.mode != GDK_CROSSING_GRAB && event->crossing.mode != GDK_CROSSING_GTK_GRAB;
        default:
            return false;
    }
}

// The release as the window system would have sent it where and when the event shows the button up:
// its state is the one before the release, with the button still held.
void deliver_release(GtkWidget* view, const GdkEvent* seen, unsigned button, GdkModifierType seen_state) {
    GdkWindow* window = gdk_event_get_window(seen);
    if (window == nullptr) window = gtk_widget_get_window(view);
    if (window == nullptr) return;
    const std::unique_ptr<GdkEvent, FreeWith<gdk_event_free>> release(gdk_event_new(GDK_BUTTON_RELEASE));
    release->button.window = GDK_WINDOW(g_object_ref(window));  // the event's own reference
    release->button.time = gdk_event_get_time(seen);
    release->button.button = button;
    release->button.state = static_cast<guint>(seen_state | held_mask_of(button));
    gdk_event_get_coords(seen, &release->button.x, &release->button.y);
    gdk_event_get_root_coords(seen, &release->button.x_root, &release->button.y_root);
    GdkDevice* device = gdk_event_get_device(seen);
    if (device == nullptr) {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
        device = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    }
    if (device != nullptr) gdk_event_set_device(release.get(), device);
    if (GdkDevice* source = gdk_event_get_source_device(seen); source != nullptr) {
        gdk_event_set_source_device(release.get(), source);
    }
    gtk_widget_event(view, release.get());
}

}  // namespace

ReleaseAfterMove::ReleaseAfterMove(GtkWidget* view)
    : connection_(connect_signal(view, "event", on_event, this)) {}

int ReleaseAfterMove::on_event(GtkWidget* view, GdkEvent* event, void* data) {
    auto* self = static_cast<ReleaseAfterMove*>(data);
    if (self->owed_button_ == 0 || !tells_buttons_held(event)) return FALSE;
    GdkModifierType state{};
    if (!gdk_event_get_state(event, &state)) return FALSE;
    const unsigned button = self->owed_button_;
    if ((state & held_mask_of(button)) != 0) {
        // Still held, the move goes on; its release reaching the view after all, nothing is owed.
        guint released = 0;
        if (gdk_event_get_event_type(event) == GDK_BUTTON_RELEASE && gdk_event_get_button(event, &released) &&
            released == button) {
            self->owed_button_ = 0;
        }
        return FALSE;
    }
    self->owed_button_ = 0;
    deliver_release(view, event, button, state);
    return FALSE;  // the event that told goes on to the view as usual
}

}  // namespace wrenholm
