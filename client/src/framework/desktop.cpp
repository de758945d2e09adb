#include "framework/desktop.h"

#include <algorithm>

#include "framework/window_placement.h"

namespace wrenholm {

Result<std::shared_ptr<Window>> Desktop::create_window(const WindowSpec& spec) {
    if (spec.label.empty()) return fail("a window needs a label");
    if (find_window(spec.label)) return fail("a window labelled \"" + spec.label + "\" already exists");
    return create_window_impl(spec, first_page_url(local_origin(), spec));
}

std::shared_ptr<Window> Desktop::find_window(const std::string& label) const {
    for (auto& window : windows()) {
        if (window->label() == label) return window;
    }
    return nullptr;
}

std::shared_ptr<Window> Desktop::window_for_resource(const std::string& uri) const {
    for (auto& window : windows()) {
        if (window->webview().wants_resource(uri)) return window;
    }
    return nullptr;
}

Result<std::shared_ptr<Menu>> Desktop::create_menu(const std::vector<MenuItemSpec>& items) {
    WRENHOLM_TRY(Menu::check_items(items));
    return create_menu_impl(items);
}

}  // namespace wrenholm
