#include "framework/desktop.h"

#include <algorithm>
#include <cmath>

#include "base/rounding.h"
#include "framework/window_placement.h"

namespace wrenholm {

Desktop::Desktop(EventLoop& loop, bool hold_hidden_pages)
    : hidden_pages_(hold_hidden_pages ? std::make_unique<HiddenLocalPages>(loop) : nullptr) {}

Desktop::~Desktop() = default;

void Desktop::install_hooks(DesktopHooks hooks) {
    *on_ipc_ = hooks.on_ipc;
    install_hooks_impl(std::move(hooks));
}

WindowSpec Desktop::placed(const WindowSpec& spec) const {
    if (!spec.center) return spec;
    auto monitor = primary_monitor();
    if (monitor && !*monitor) {
        if (auto all = monitors(); all && !all->empty()) *monitor = all->front();
    }
    if (!monitor || !*monitor) return spec;
    const double scale = (*monitor)->scale_factor > 0 ? (*monitor)->scale_factor : 1.0;
    const auto physical = [scale](double logical) {
        const double rounded = round_half_away_from_zero(logical * scale);
        return static_cast<std::uint32_t>(std::isnan(rounded) ? 0.0 : std::clamp(rounded, 0.0, 4294967295.0));
    };
    const PhysicalPosition spot =
        centred_position((*monitor)->work_area, PhysicalSize{physical(spec.size.width), physical(spec.size.height)});
    WindowSpec placed_spec = spec;
    placed_spec.position = LogicalPosition{spot.x / scale, spot.y / scale};
    return placed_spec;
}

Result<std::shared_ptr<Window>> Desktop::create_window(const WindowSpec& spec) {
    if (spec.label.empty()) return fail("a window needs a label");
    if (find_window(spec.label)) return fail("a window labelled \"" + spec.label + "\" already exists");
    const std::string origin = local_origin();
    const std::string first_url = first_page_url(origin, spec);
    const HiddenLocalPages::Plan plan =
        hidden_pages_ ? hidden_pages_->plan(spec, first_url, origin) : HiddenLocalPages::Plan{};
    auto window = WRENHOLM_TRY_TAKE(
        create_window_impl(placed(spec), WindowStart{first_url, plan.hold_first_load, plan.share_process_with}));
    window->webview().set_page_message_sink(
        [on_ipc = std::weak_ptr<IpcHandler>(on_ipc_), label = spec.label](std::string page_url, std::string body) {
            const auto handler = on_ipc.lock();
            if (handler && *handler) (*handler)(IpcMessage{label, std::move(page_url), std::move(body)});
        });
    if (hidden_pages_) hidden_pages_->made(window, plan, origin);
    return window;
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
