#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/log_sink.h"
#include "framework/menu.h"
#include "platform/gtk/gobject_ref.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkMenu GtkMenu;
typedef struct _GtkMenuItem GtkMenuItem;
typedef struct _GdkWindow GdkWindow;
typedef struct _GdkEventButton GdkEventButton;

namespace wrenholm {

class EventLoop;

// A GtkMenu built from item specs. Choosing an item sends its id to on_choice; what that throws goes to
// `log`. A check mark set from code sends nothing: the item's handler is blocked while GTK flips the mark
// (GTK activates the item to do it).
class MenuGtk final : public Menu {
public:
    using ChoiceHandler = std::function<void(const std::string& item_id)>;

    MenuGtk(const std::vector<MenuItemSpec>& items, ChoiceHandler on_choice, EventLoop& loop, LogSink log);
    ~MenuGtk() override;
    MenuGtk(const MenuGtk&) = delete;
    MenuGtk& operator=(const MenuGtk&) = delete;

    [[nodiscard]] GtkMenu* native() const;
    // Pops the menu up at the pointer over a window, for the user's action at the X server time `time`
    // (a button press, or now): GTK takes a button released within half a second of it for the opening
    // click's own release and keeps the menu up. A button event stamped before `time` (the loop had not
    // handled it when the menu came) is part of the click that asked for the menu and does nothing to it.
    // on_closed runs once the menu has gone, after the chosen item (if any) has been handled.
    Result<void> popup_at_pointer(GtkWidget* toplevel, std::uint32_t time, std::function<void()> on_closed);

protected:
    Result<void> set_checked_impl(const std::string& id, bool checked) override;
    Result<bool> is_checked_impl(const std::string& id) const override;

private:
    struct Item {
        std::string id;
        MenuItemKind kind;
        GtkWidget* widget;
        SignalConnection activate;
        MenuGtk* owner;
    };
    static void on_activate(GtkMenuItem* widget, void* item);
    static void on_deactivate(GtkMenu* menu, void* self);
    static int on_button(GtkWidget* menu, GdkEventButton* event, void* self);
    [[nodiscard]] const Item* find(const std::string& id) const;

    GObjectRef<GtkWidget> menu_;
    ChoiceHandler on_choice_;
    EventLoop& loop_;
    LogSink log_;
    std::vector<std::unique_ptr<Item>> items_;
    SignalConnection deactivate_;
    SignalConnection button_press_;
    SignalConnection button_release_;
    std::function<void()> on_closed_;
    std::uint32_t opened_at_ = 0;  // the X server time the open menu stands for; 0: closed, or no time
};

}  // namespace wrenholm
