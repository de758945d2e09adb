#include "platform/gtk/menu_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "framework/event_loop.h"

namespace wrenholm {

MenuGtk::MenuGtk(const std::vector<MenuItemSpec>& items, ChoiceHandler on_choice, EventLoop& loop, LogSink log)
    : Menu(items),
      menu_(GObjectRef<GtkWidget>::retain(gtk_menu_new())),
      on_choice_(std::move(on_choice)),
      loop_(loop),
      log_(std::move(log)) {
    for (const auto& spec : items) {
        GtkWidget* widget = nullptr;
        switch (spec.kind) {
        case MenuItemKind::Separator:
            widget = gtk_separator_menu_item_new();
            break;
        case MenuItemKind::Check:
            widget = gtk_check_menu_item_new_with_label(spec.text.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), spec.checked ? TRUE : FALSE);
            break;
        case MenuItemKind::Normal:
            widget = gtk_menu_item_new_with_label(spec.text.c_str());
            break;
        }
        // Labels are plain text: no mnemonics, so an "_" in a text stays an "_".
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label != nullptr && GTK_IS_LABEL(label)) {
            gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
        }
        gtk_widget_set_sensitive(widget, spec.enabled ? TRUE : FALSE);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), widget);
        auto item = std::make_unique<Item>(Item{spec.id, spec.kind, widget, {}, this});
        if (spec.kind != MenuItemKind::Separator) item->activate = connect_signal(widget, "activate", on_activate, item.get());
        items_.push_back(std::move(item));
    }
    gtk_widget_show_all(menu_.get());
    deactivate_ = connect_signal(menu_.get(), "deactivate", on_deactivate, this);
    button_press_ = connect_signal(menu_.get(), "button-press-event", on_button, this);
    button_release_ = connect_signal(menu_.get(), "button-release-event", on_button, this);
}

MenuGtk::~MenuGtk() {
    deactivate_.disconnect();
    button_press_.disconnect();
    button_release_.disconnect();
    for (auto& item : items_) item->activate.disconnect();
    if (gtk_menu_get_attach_widget(GTK_MENU(menu_.get())) != nullptr) gtk_menu_detach(GTK_MENU(menu_.get()));
    gtk_widget_destroy(menu_.get());
    // A menu released while it is open still tells its caller that it has gone.
    if (on_closed_) loop_.post(std::exchange(on_closed_, nullptr));
}

GtkMenu* MenuGtk::native() const { return GTK_MENU(menu_.get()); }

const MenuGtk::Item* MenuGtk::find(const std::string& id) const {
    auto it = std::ranges::find_if(items_, [&](const auto& item) { return item->id == id; });
    return it == items_.end() ? nullptr : it->get();
}

Result<void> MenuGtk::set_checked_impl(const std::string& id, bool checked) {
    const Item* item = find(id);
    if (item == nullptr || item->kind != MenuItemKind::Check) return fail("no check item \"" + id + "\" in this menu");
    item->activate.block();
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget), checked ? TRUE : FALSE);
    item->activate.unblock();
    return {};
}

Result<bool> MenuGtk::is_checked_impl(const std::string& id) const {
    const Item* item = find(id);
    if (item == nullptr || item->kind != MenuItemKind::Check) return fail("no check item \"" + id + "\" in this menu");
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item->widget)) != FALSE;
}

void MenuGtk::on_activate(GtkMenuItem*, void* data) {
    auto* item = static_cast<Item*>(data);
    guarded(item->owner->log_, "a menu choice", [&] {
        // Copies: the handler may release this menu.
        const ChoiceHandler choice = item->owner->on_choice_;
        const std::string id = item->id;
        if (choice) choice(id);
    });
}

void MenuGtk::on_deactivate(GtkMenu*, void* data) {
    auto* self = static_cast<MenuGtk*>(data);
    self->opened_at_ = GDK_CURRENT_TIME;
    if (!self->on_closed_) return;
    // GTK deactivates the menu before it activates the chosen item; running on_closed from the loop
    // lets the choice arrive first.
    self->loop_.post([on_closed = std::exchange(self->on_closed_, nullptr)] { on_closed(); });
}

int MenuGtk::on_button(GtkWidget*, GdkEventButton* event, void* data) {
    const auto* self = static_cast<const MenuGtk*>(data);
    if (self->opened_at_ == GDK_CURRENT_TIME || event->time == GDK_CURRENT_TIME) return FALSE;
    // The menu holds the pointer from its opening on, so the button events that the loop had not handled
    // by then reach it afterwards: the release of the click that asked for it (or a second click), made
    // before the menu was there to be aimed at, when the client was held up on the way (a busy machine).
    // GTK would take such a release for a click beside the menu (its stamp, before the opening, wraps
    // round to a long while after it) and close the menu. Stamps are 32-bit milliseconds that wrap:
    // compared by their difference.
    const bool before_the_menu = static_cast<std::int32_t>(event->time - self->opened_at_) < 0;
    return before_the_menu ? TRUE : FALSE;
}

Result<void> MenuGtk::popup_at_pointer(GtkWidget* toplevel, std::uint32_t time, std::function<void()> on_closed) {
    GdkWindow* window = toplevel != nullptr ? gtk_widget_get_window(toplevel) : nullptr;
    if (window == nullptr || !gtk_widget_get_visible(toplevel)) return fail("the window is not shown");
    if (gtk_widget_get_visible(menu_.get())) return fail("the menu is already open");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return fail("no pointer device");

    if (GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(menu_.get())); attached != toplevel) {
        if (attached != nullptr) gtk_menu_detach(GTK_MENU(menu_.get()));
        gtk_menu_attach_to_widget(GTK_MENU(menu_.get()), toplevel, nullptr);
    }
    // The request comes from a page message, not from a GTK event, so there is no current event to
    // anchor the menu to: make the button press it stands for, at the pointer. Its time must be a real
    // one: with none, the release of the right button that asked for the menu (still held while the
    // page answers its press) counts as a click beside the menu and closes it at once. A release made
    // before the menu came that the loop had not handled yet reaches the menu later: on_button keeps it
    // away.
    double x = 0;
    double y = 0;
    gdk_window_get_device_position_double(window, pointer, &x, &y, nullptr);
    const std::unique_ptr<GdkEvent, FreeWith<gdk_event_free>> trigger(gdk_event_new(GDK_BUTTON_PRESS));
    trigger->button.window = GDK_WINDOW(g_object_ref(window));  // the event's own reference
    trigger->button.send_event = TRUE;
    trigger->button.time = time;
    trigger->button.x = x;
    trigger->button.y = y;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(trigger.get(), pointer);
    on_closed_ = std::move(on_closed);
    opened_at_ = time;
    gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), trigger.get());
    if (!gtk_widget_get_visible(menu_.get())) {
        on_closed_ = nullptr;
        opened_at_ = GDK_CURRENT_TIME;
        return fail("the menu could not be shown");
    }
    return {};
}

}  // namespace wrenholm
