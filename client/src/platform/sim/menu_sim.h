#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/menu.h"
#include "platform/sim/sim_recorder.h"

namespace wrenholm {

// A menu of the simulated desktop, named "menu#N" in the log in the order of creation.
class MenuSim final : public Menu {
public:
    MenuSim(SimRecorder& recorder, std::string name, std::vector<MenuItemSpec> items);

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const std::vector<MenuItemSpec>& items() const { return items_; }
    [[nodiscard]] std::vector<std::string> item_ids() const;
    // What the platform does when the user clicks a check item: flip its mark.
    void toggle_if_check(const std::string& id);

protected:
    Result<void> set_checked_impl(const std::string& id, bool checked) override;
    Result<bool> is_checked_impl(const std::string& id) const override;

private:
    MenuItemSpec* find_check(const std::string& id);

    SimRecorder& recorder_;
    std::string name_;
    std::vector<MenuItemSpec> items_;
};

// The tray icon of the simulated desktop, with a copy of its settings and icon pixels.
class TraySim final : public Tray {
public:
    TraySim(const TraySpec& spec, std::shared_ptr<Menu> menu);

    [[nodiscard]] const std::string& tooltip() const { return tooltip_; }
    [[nodiscard]] bool has_icon() const { return icon_.has_value(); }
    [[nodiscard]] std::uint32_t icon_width() const { return icon_width_; }
    [[nodiscard]] std::uint32_t icon_height() const { return icon_height_; }

private:
    std::string tooltip_;
    std::optional<std::vector<std::uint8_t>> icon_;
    std::uint32_t icon_width_ = 0;
    std::uint32_t icon_height_ = 0;
};

}  // namespace wrenholm
