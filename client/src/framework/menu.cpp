/*
 * Implements the checks that the shared Menu and Tray classes keep in front of each desktop's
 * overrides. The constructor records which ids are check items. check_item refuses every other id
 * before set_checked_impl or is_checked_impl runs.
 */
#include "framework/menu.h"

#include <algorithm>

#include "framework/desktop.h"

namespace wrenholm {

Menu::Menu(const std::vector<MenuItemSpec>& items) {
    for (const MenuItemSpec& item : items) {
        // Only check ids are recorded, so normal items and separators are refused by set_checked
        // and is_checked.
        if (item.kind == MenuItemKind::Check) check_ids_.push_back(item.id);
    }
}

Result<void> Menu::check_items(const std::vector<MenuItemSpec>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Separators and empty ids are skipped, so any number of items may leave the id empty.
        if (items[i].kind == MenuItemKind::Separator || items[i].id.empty()) continue;
        for (std::size_t j = i + 1; j < items.size(); ++j) {
            if (items[j].kind != MenuItemKind::Separator && items[j].id == items[i].id) {
                return fail("the menu item id \"" + items[i].id + "\" is used twice");
            }
        }
    }
    return {};
}

Result<void> Menu::check_item(const std::string& id) const {
    if (std::ranges::find(check_ids_, id) == check_ids_.end()) return fail("no check item \"" + id + "\" in this menu");
    return {};
}

Result<void> Menu::set_checked(const std::string& id, bool checked) {
    // Validation comes first, so the override is reached through here only with one of this menu's
    // check ids.
    WRENHOLM_TRY(check_item(id));
    return set_checked_impl(id, checked);
}

Result<bool> Menu::is_checked(const std::string& id) const {
    WRENHOLM_TRY(check_item(id));
    return is_checked_impl(id);
}

bool Menu::made_by(const std::shared_ptr<DesktopLink>& desktop) const {
    // A null desktop, or a maker that no longer exists, gives false.
    return desktop && maker_.lock() == desktop;
}

Tray::Tray(const TraySpec& spec, std::shared_ptr<Menu> menu)
    : id_(spec.id), menu_(std::move(menu)), menu_on_left_click_(spec.menu_on_left_click) {}

bool Tray::report_click(TrayClick click) const {
    // A tray without a menu has nothing to open for any click.
    if (!menu_) return false;
    return click == TrayClick::Right || (click == TrayClick::Left && menu_on_left_click_);
}

}  // namespace wrenholm
