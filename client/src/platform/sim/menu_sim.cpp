#include "platform/sim/menu_sim.h"

#include <utility>

namespace wrenholm {

MenuSim::MenuSim(SimRecorder& recorder, std::string name, std::vector<MenuItemSpec> items)
    : Menu(items), recorder_(recorder), name_(std::move(name)), items_(std::move(items)) {}

MenuItemSpec* MenuSim::find_check(const std::string& id) {
    for (MenuItemSpec& item : items_) {
        if (item.id == id && item.kind == MenuItemKind::Check) return &item;
    }
    return nullptr;
}

Result<void> MenuSim::set_checked_impl(const std::string& id, bool checked) {
    WRENHOLM_TRY(recorder_.attempt("menu.set_checked",
                                   name_ + ".set_checked " + id + " " + (checked ? "true" : "false")));
    MenuItemSpec* item = find_check(id);
    if (item == nullptr) return fail("no check item " + id);
    item->checked = checked;
    return {};
}

Result<bool> MenuSim::is_checked_impl(const std::string& id) const {
    WRENHOLM_TRY(recorder_.check("menu.is_checked"));
    for (const MenuItemSpec& item : items_) {
        if (item.id == id && item.kind == MenuItemKind::Check) return item.checked;
    }
    return fail("no check item " + id);
}

std::vector<std::string> MenuSim::item_ids() const {
    std::vector<std::string> ids;
    for (const MenuItemSpec& item : items_) ids.push_back(item.id);
    return ids;
}

void MenuSim::toggle_if_check(const std::string& id) {
    if (MenuItemSpec* item = find_check(id)) item->checked = !item->checked;
}

TraySim::TraySim(const TraySpec& spec, std::shared_ptr<Menu> menu)
    : Tray(spec, std::move(menu)), tooltip_(spec.tooltip) {
    if (spec.icon) {
        icon_.emplace(spec.icon->rgba.begin(), spec.icon->rgba.end());
        icon_width_ = spec.icon->width;
        icon_height_ = spec.icon->height;
    }
}

}  // namespace wrenholm
