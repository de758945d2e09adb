#pragma once

#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace wrenholm {

enum class MenuItemKind { Normal, Check, Separator };

struct MenuItemSpec {
    MenuItemKind kind = MenuItemKind::Normal;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;  // Check items only
};

// A native menu. Choosing an item sends its id to the application's menu handler. The menu knows its
// items' ids and kinds, so that every desktop answers a call for an item it lacks alike.
class Menu {
public:
    virtual ~Menu() = default;
    // Sets a check item's mark. Setting it from code never sends a menu event.
    Result<void> set_checked(const std::string& id, bool checked);
    Result<bool> is_checked(const std::string& id) const;

    // Items a desktop can build: the ids of items other than separators, where given, are unique.
    [[nodiscard]] static Result<void> check_items(const std::vector<MenuItemSpec>& items);

protected:
    explicit Menu(const std::vector<MenuItemSpec>& items);
    // Called for check items of this menu only.
    virtual Result<void> set_checked_impl(const std::string& id, bool checked) = 0;
    virtual Result<bool> is_checked_impl(const std::string& id) const = 0;

private:
    [[nodiscard]] Result<void> check_item(const std::string& id) const;

    std::vector<std::string> check_ids_;
};

// Raw RGBA pixels, rows from the top.
struct IconImage {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::optional<IconImage> icon;
    bool menu_on_left_click = false;
};

// The notification-area icon. Its menu's events reach the application's menu handler.
class Tray {
public:
    virtual ~Tray() = default;
    [[nodiscard]] virtual const std::string& id() const = 0;
};

}  // namespace wrenholm
