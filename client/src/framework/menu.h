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

struct DesktopLink;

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
    // Whether the desktop behind the link made this menu: a desktop shows only menus of its own kind.
    [[nodiscard]] bool made_by(const std::shared_ptr<DesktopLink>& desktop) const;

protected:
    explicit Menu(const std::vector<MenuItemSpec>& items);
    // Called for check items of this menu only.
    virtual Result<void> set_checked_impl(const std::string& id, bool checked) = 0;
    virtual Result<bool> is_checked_impl(const std::string& id) const = 0;

private:
    [[nodiscard]] Result<void> check_item(const std::string& id) const;

    friend class Desktop;

    std::vector<std::string> check_ids_;
    std::weak_ptr<DesktopLink> maker_;  // set by the desktop that made it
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

// How a click on the notification-area icon arrives.
enum class TrayClick { Left, Right, Other };

// The notification-area icon. Its menu's events reach the application's menu handler. Where the
// platform hands the clicks to the program, the adapter reports each; the tray decides what opens.
class Tray {
public:
    virtual ~Tray() = default;
    [[nodiscard]] const std::string& id() const { return id_; }
    [[nodiscard]] const std::shared_ptr<Menu>& menu() const { return menu_; }
    [[nodiscard]] bool menu_on_left_click() const { return menu_on_left_click_; }

    // The user clicked the icon: true when the adapter must open the menu. A right click opens it, a
    // left one only for a tray made so (a left click is the icon's own action elsewhere).
    [[nodiscard]] bool report_click(TrayClick click) const;

protected:
    Tray(const TraySpec& spec, std::shared_ptr<Menu> menu);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

private:
    std::string id_;
    std::shared_ptr<Menu> menu_;
    bool menu_on_left_click_ = false;
};

}  // namespace wrenholm
