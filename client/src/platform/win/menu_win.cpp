/*
 * Builds a Win32 pop-up menu from item specs and maps between item ids and menu command numbers.
 * Each item's command is its position plus one, and ids_ holds the id at that position (empty for
 * separators), so command_of and item_of are inverse lookups over it. track shows the menu
 * modally, turns the returned command back into an id and hands it to the choice handler; the
 * check operations find the command by id and change or read the item's state.
 */
#include "platform/win/menu_win.h"

#include <utility>

#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"

namespace wrenholm {

MenuWin::MenuWin(const std::vector<MenuItemSpec>& items, ChoiceHandler on_choice)
    : Menu(items), on_choice_(std::move(on_choice)) {}

// Commands start at 1 because TrackPopupMenuEx returns 0 when nothing is chosen; a failure at any
// item drops the whole menu.
Result<std::shared_ptr<MenuWin>> MenuWin::create(const std::vector<MenuItemSpec>& items, ChoiceHandler on_choice) {
    std::shared_ptr<MenuWin> menu(new MenuWin(items, std::move(on_choice)));
    menu->menu_.reset(CreatePopupMenu());
    if (!menu->menu_) return fail(last_win_error("CreatePopupMenu").prefixed("a menu"));
    for (const MenuItemSpec& item : items) {
        const auto command = static_cast<UINT_PTR>(menu->ids_.size() + 1);
        BOOL added = FALSE;
        if (item.kind == MenuItemKind::Separator) {
            added = AppendMenuW(menu->menu_.get(), MF_SEPARATOR, command, nullptr);
            // Separators take a slot too, so position and command stay aligned.
            menu->ids_.emplace_back();
        } else {
            UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
            if (item.kind == MenuItemKind::Check && item.checked) flags |= MF_CHECKED;
            added = AppendMenuW(menu->menu_.get(), flags, command, wide_from_utf8(item.text).c_str());
            menu->ids_.push_back(item.id);
        }
        if (!added) return fail(last_win_error("AppendMenuW").prefixed("a menu item"));
    }
    return menu;
}

// An empty id never matches, so separators cannot be addressed; with duplicate ids the first item
// wins.
std::optional<UINT> MenuWin::command_of(const std::string& item_id) const {
    if (item_id.empty()) return std::nullopt;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (ids_[i] == item_id) return static_cast<UINT>(i + 1);
    }
    return std::nullopt;
}

// Rejects 0, numbers past the last item and separators, so only real items reach the handler.
std::optional<std::string> MenuWin::item_of(UINT command) const {
    if (command == 0 || command > ids_.size() || ids_[command - 1].empty()) return std::nullopt;
    return ids_[command - 1];
}

void MenuWin::choose(UINT command) {
    const auto item = item_of(command);
    // The desktop's sink keeps what the handler throws out of the menu loop.
    if (item && on_choice_) on_choice_(*item);
}

void MenuWin::track(HWND owner, POINT at, const std::function<void()>& on_closed) {
    // Bringing the owner forward, and posting it WM_NULL after, lets the menu close when the user
    // clicks elsewhere.
    SetForegroundWindow(owner);
    const UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN;
    // TPM_RETURNCMD makes the call return the chosen command instead of posting WM_COMMAND, and 0
    // when dismissed.
    const auto command = static_cast<UINT>(TrackPopupMenuEx(menu_.get(), flags, at.x, at.y, owner, nullptr));
    PostMessageW(owner, WM_NULL, 0, 0);
    choose(command);
    if (on_closed) on_closed();
}

Result<void> MenuWin::set_checked_impl(const std::string& id, bool checked) {
    const auto command = command_of(id);
    if (!command) return fail("no check item \"" + id + "\" in this menu");
    // CheckMenuItem returns -1 when the menu has no item with that command.
    if (CheckMenuItem(menu_.get(), *command, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED)) == static_cast<DWORD>(-1)) {
        return fail("the menu item \"" + id + "\" is gone");
    }
    return {};
}

Result<bool> MenuWin::is_checked_impl(const std::string& id) const {
    const auto command = command_of(id);
    if (!command) return fail("no check item \"" + id + "\" in this menu");
    const UINT state = GetMenuState(menu_.get(), *command, MF_BYCOMMAND);
    if (state == static_cast<UINT>(-1)) return fail("the menu item \"" + id + "\" is gone");
    return (state & MF_CHECKED) != 0;
}

}  // namespace wrenholm
