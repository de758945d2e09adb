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

// A native menu. Choosing an item sends its id to the application's menu handler.
class Menu {
public:
    virtual ~Menu() = default;
    // Sets a check item's mark. Setting it from code never sends a menu event.
    virtual Result<void> set_checked(const std::string& id, bool checked) = 0;
    virtual Result<bool> is_checked(const std::string& id) const = 0;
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
