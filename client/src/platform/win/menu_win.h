#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/menu.h"
#include "platform/win/unique_handle.h"

namespace wrenholm {

// A Win32 popup menu built from item specs. Windows names an item by a number: item k (from 0) has
// command k + 1, and a chosen command is turned back into the item's id for on_choice (which the
// desktop hands in already guarded: what it throws never leaves the menu loop). A check mark set from
// code sends nothing. Loop thread only.
class MenuWin final : public Menu {
public:
    using ChoiceHandler = std::function<void(const std::string& item_id)>;

    static Result<std::shared_ptr<MenuWin>> create(const std::vector<MenuItemSpec>& items, ChoiceHandler on_choice);
    ~MenuWin() override = default;
    MenuWin(const MenuWin&) = delete;
    MenuWin& operator=(const MenuWin&) = delete;

    [[nodiscard]] HMENU native() const { return menu_.get(); }
    // The command Windows reports for an item; none for a separator or an id the menu lacks.
    [[nodiscard]] std::optional<UINT> command_of(const std::string& item_id) const;
    // The item a command names; none for a number that is not one of this menu's.
    [[nodiscard]] std::optional<std::string> item_of(UINT command) const;
    // Hands the item a command names to on_choice; a command of no item sends nothing.
    void choose(UINT command);
    // Shows the menu at a point of the screen for the owner window and waits until it has gone. The
    // owner is brought to the front first, or the menu would not close when the user clicks elsewhere,
    // and is sent a message after it, or the menu's next opening could close at once. on_closed runs
    // once the menu is gone, after the chosen item (if any) has been handled.
    void track(HWND owner, POINT at, const std::function<void()>& on_closed);

protected:
    Result<void> set_checked_impl(const std::string& id, bool checked) override;
    Result<bool> is_checked_impl(const std::string& id) const override;

private:
    MenuWin(const std::vector<MenuItemSpec>& items, ChoiceHandler on_choice);

    UniqueMenu menu_;
    std::vector<std::string> ids_;  // by command - 1; empty for separators
    ChoiceHandler on_choice_;
};

}  // namespace wrenholm
