#include "framework/desktop.h"

#include <algorithm>
#include <cmath>

#include "base/rounding.h"
#include "framework/handler_guard.h"
#include "framework/window_placement.h"

namespace wrenholm {
namespace {

// A label taken by a window on its way, until the adapter has made it or failed.
class LabelBeingMade {
public:
    LabelBeingMade(std::vector<std::string>& labels, const std::string& label) : labels_(labels), label_(label) {
        labels_.push_back(label_);
    }
    ~LabelBeingMade() {
        if (const auto found = std::ranges::find(labels_, label_); found != labels_.end()) labels_.erase(found);
    }
    LabelBeingMade(const LabelBeingMade&) = delete;
    LabelBeingMade& operator=(const LabelBeingMade&) = delete;

private:
    std::vector<std::string>& labels_;
    std::string label_;
};

}  // namespace

Desktop::Desktop(EventLoop& loop, bool hold_hidden_pages)
    : hidden_pages_(hold_hidden_pages ? std::make_unique<HiddenLocalPages>(loop) : nullptr) {
    link_->desktop = this;
}

Desktop::~Desktop() {
    link_->desktop = nullptr;
    link_->windows.clear();
}

void Desktop::install_hooks(DesktopHooks hooks) {
    *on_ipc_ = hooks.on_ipc;
    *on_menu_event_ = hooks.on_menu_event;
    bridge_scripts_ = hooks.bridge_scripts;
    link_->log = hooks.log;
    if (hooks.serve_local) {
        // Every desktop answers a local page whose handler threw alike: a failure, never the engine's.
        hooks.serve_local = [serve = std::move(hooks.serve_local), log = log_sink()](const std::string& path) {
            LocalResponse response{500, "text/plain", "the page could not be made", std::nullopt};
            guarded(log, "serving a local page", [&] { response = serve(path); });
            return response;
        };
    }
    install_hooks_impl(std::move(hooks));
}

LogSink Desktop::log_sink() const {
    return [link = std::weak_ptr<DesktopLink>(link_)](std::string_view line) {
        const auto held = link.lock();
        if (held && held->log) {
            held->log(line);
        } else {
            write_line_to_stderr(line);
        }
    };
}

std::function<void(const std::string&)> Desktop::menu_choice_sink() const {
    return [handler = std::weak_ptr<std::function<void(const std::string&)>>(on_menu_event_),
            log = log_sink()](const std::string& item_id) {
        const auto held = handler.lock();
        if (held && *held) guarded(log, "the menu handler", [&] { (*held)(item_id); });
    };
}

std::optional<LogicalPosition> Desktop::centred_opening(const WindowSpec& spec) const {
    if (!spec.center) return std::nullopt;
    auto monitor = primary_monitor();
    if (monitor && !*monitor) {
        if (auto all = monitors(); all && !all->empty()) *monitor = all->front();
    }
    if (!monitor || !*monitor) return std::nullopt;
    const double scale = (*monitor)->scale_factor > 0 ? (*monitor)->scale_factor : 1.0;
    const auto physical = [scale](double logical) {
        const double rounded = round_half_away_from_zero(logical * scale);
        return static_cast<std::uint32_t>(std::isnan(rounded) ? 0.0 : std::clamp(rounded, 0.0, 4294967295.0));
    };
    const PhysicalPosition spot =
        centred_position((*monitor)->work_area, PhysicalSize{physical(spec.size.width), physical(spec.size.height)});
    return LogicalPosition{spot.x / scale, spot.y / scale};
}

Result<std::shared_ptr<Window>> Desktop::create_window(const WindowSpec& spec) {
    if (spec.label.empty()) return fail("a window needs a label");
    if (find_window(spec.label)) return fail("a window labelled \"" + spec.label + "\" already exists");
    if (std::ranges::find(labels_being_made_, spec.label) != labels_being_made_.end()) {
        return fail("a window labelled \"" + spec.label + "\" is being made");
    }
    const std::string origin = local_origin();
    const std::string first_url = first_page_url(origin, spec);
    const HiddenLocalPages::Plan plan =
        hidden_pages_ ? hidden_pages_->plan(spec, first_url, origin) : HiddenLocalPages::Plan{};
    WindowSpec placed = spec;
    const std::optional<LogicalPosition> centred = centred_opening(spec);
    if (centred) placed.position = *centred;
    std::shared_ptr<Window> window;
    {
        const LabelBeingMade taken(labels_being_made_, spec.label);
        window = WRENHOLM_TRY_TAKE(create_window_impl(placed, WindowStart{plan.share_process_with}));
    }
    adopt(window, spec, first_url, plan.hold_first_load);
    if (centred) window->opened_centred_by_client_area();
    if (hidden_pages_) hidden_pages_->made(window, plan, origin);
    return window;
}

void Desktop::adopt(const std::shared_ptr<Window>& window, const WindowSpec& spec, const std::string& first_url,
                    bool hold_first_load) {
    window->desktop_ = link_;
    link_->windows.push_back(window);
    WebView& view = window->webview();
    view.log_ = log_sink();
    view.label_ = spec.label;
    // Handlers and scripts first: the first page must meet them.
    view.set_page_load_handler(spec.on_page_load);
    view.set_navigation_handler(spec.on_navigation);
    if (spec.downloads) view.set_download_handlers(*spec.downloads);
    view.install_document_scripts(bridge_scripts_, spec.init_scripts);
    view.set_page_message_sink(
        [on_ipc = std::weak_ptr<IpcHandler>(on_ipc_), label = spec.label](std::string page_url, std::string body) {
            const auto handler = on_ipc.lock();
            if (handler && *handler) (*handler)(IpcMessage{label, std::move(page_url), std::move(body)});
        });
    if (hold_first_load) {
        view.hold_first_load(first_url);
    } else if (auto started = view.load_first_page_impl(first_url); !started) {
        view.log_first_page_failure(started.error());
    }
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
    auto menu = WRENHOLM_TRY_TAKE(create_menu_impl(items));
    menu->maker_ = link_;
    return menu;
}

Result<std::shared_ptr<Tray>> Desktop::create_tray(const TraySpec& spec, std::shared_ptr<Menu> menu) {
    if (menu && !menu->made_by(link_)) return fail("the menu is not one of this desktop's");
    return create_tray_impl(spec, std::move(menu));
}

}  // namespace wrenholm
