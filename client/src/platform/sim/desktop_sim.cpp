/*
 * Simulates a desktop for tests: it implements Desktop's window, menu and tray creation and lets a
 * test play the desktop's side, sending page messages, navigations, resource requests, downloads,
 * window events and menu or tray clicks to the code under test. Creation goes through the
 * SimRecorder first, so a test can make it fail and read the order of calls. Windows are looked up
 * by label and reached as WindowSim, whose webview reports to the code's handlers. The post_*
 * methods queue work on the EventLoopSim, while the user_* methods deliver at once. Page calls
 * wait in calls_ by id until a matching settle script is evaluated.
 */
#include "platform/sim/desktop_sim.h"

#include <algorithm>
#include <utility>

namespace wrenholm {
namespace {

// Only scripts beginning with exactly this text are read by script_evaluated as the settling of a
// page call.
constexpr std::string_view kSettlePrefix = "window.__WRENHOLM_IPC__&&window.__WRENHOLM_IPC__.settle(";

// Edges are summed in 64 bits so a position plus a size cannot overflow; a {0,0,100,100} and b
// {50,50,100,100} give 50..100 on both axes, so 2500. Rectangles that only touch give 0.
std::int64_t overlap_area(const PhysicalRect& a, const PhysicalRect& b) {
    const std::int64_t left = std::max<std::int64_t>(a.position.x, b.position.x);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{a.position.x} + a.size.width,
                                                      std::int64_t{b.position.x} + b.size.width);
    const std::int64_t top = std::max<std::int64_t>(a.position.y, b.position.y);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{a.position.y} + a.size.height,
                                                       std::int64_t{b.position.y} + b.size.height);
    if (right <= left || bottom <= top) return 0;
    return (right - left) * (bottom - top);
}

// A body that streams is read whole here, as the web view would read it, so tests see its bytes; a failed
// read is noted in the outcome.
void read_whole(ResponseBody& body, std::string& error) {
    // A body already held in memory is left as it is.
    if (!body.streams()) return;
    auto whole = body.read_all(std::string::npos);
    if (whole) {
        body = ResponseBody(std::move(*whole));
    } else {
        error = whole.error().message;
        // After a failed read the body is emptied, so a test never sees partial bytes.
        body = ResponseBody();
    }
}

// A resource reply that reports into an outcome the test holds; dropped unanswered, it leaves the
// request to the network.
class SimResourceReply final : public ResourceReply {
public:
    explicit SimResourceReply(std::shared_ptr<SimResourceOutcome> outcome) : outcome_(std::move(outcome)) {}
    // Only a reply still Pending turns into Network on destruction; one that has responded keeps
    // Responded.
    ~SimResourceReply() override {
        if (outcome_->state == SimResourceOutcome::State::Pending) outcome_->state = SimResourceOutcome::State::Network;
    }
    SimResourceReply(const SimResourceReply&) = delete;
    SimResourceReply& operator=(const SimResourceReply&) = delete;

    void respond(WebResourceResponse response) override {
        // Only the first answer counts: once the state has left Pending, respond and
        // pass_to_network change nothing.
        if (outcome_->state != SimResourceOutcome::State::Pending) return;
        read_whole(response.body, outcome_->body_error);
        outcome_->response = std::move(response);
        outcome_->state = SimResourceOutcome::State::Responded;
    }
    void pass_to_network() override {
        if (outcome_->state == SimResourceOutcome::State::Pending) outcome_->state = SimResourceOutcome::State::Network;
    }

private:
    std::shared_ptr<SimResourceOutcome> outcome_;
};

}  // namespace

// Starts with one primary 1920x1080 monitor at scale 1, its work area 40 pixels shorter than its
// bounds.
DesktopSim::DesktopSim(EventLoopSim& loop, SimRecorder& recorder, bool hold_hidden_pages)
    : Desktop(loop, hold_hidden_pages), loop_(loop), recorder_(recorder) {
    Monitor monitor;
    monitor.name = "SIM-1";
    monitor.bounds = {{0, 0}, {1920, 1080}};
    monitor.work_area = {{0, 0}, {1920, 1040}};
    monitor.scale_factor = 1.0;
    monitors_.push_back(monitor);
    primary_index_ = 0;
}

DesktopSim::~DesktopSim() = default;

void DesktopSim::install_hooks_impl(DesktopHooks hooks) { hooks_ = std::move(hooks); }

void DesktopSim::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary_index) {
    monitors_ = std::move(monitors);
    // An absent or out-of-range index leaves the desktop with no primary monitor, not with an
    // invalid index.
    primary_index_ = primary_index && *primary_index < monitors_.size() ? primary_index : std::nullopt;
}

Result<std::vector<Monitor>> DesktopSim::monitors() const {
    WRENHOLM_TRY(recorder_.check("monitors"));
    return monitors_;
}

Result<std::optional<Monitor>> DesktopSim::primary_monitor() const {
    WRENHOLM_TRY(recorder_.check("primary_monitor"));
    return primary();
}

std::optional<Monitor> DesktopSim::primary() const {
    if (!primary_index_) return std::nullopt;
    return monitors_[*primary_index_];
}

// Without a primary, windows are placed on the first monitor; with no monitors, nowhere.
std::optional<Monitor> DesktopSim::placement_monitor() const {
    if (primary_index_) return monitors_[*primary_index_];
    if (!monitors_.empty()) return monitors_.front();
    return std::nullopt;
}

// The monitor sharing the most area wins, and on a tie the earlier one is kept; a rectangle
// overlapping 2500 pixels of one monitor and 3000 of another goes to the second, and one touching
// none gives nothing.
std::optional<Monitor> DesktopSim::monitor_of(PhysicalRect rect) const {
    std::optional<Monitor> best;
    std::int64_t best_area = 0;
    for (const Monitor& monitor : monitors_) {
        const std::int64_t area = overlap_area(rect, monitor.bounds);
        if (area > best_area) {
            best = monitor;
            best_area = area;
        }
    }
    return best;
}

Result<std::shared_ptr<Window>> DesktopSim::create_window_impl(const WindowSpec& spec, const WindowStart&) {
    // The recorder may refuse creation, and then while_making_ has not run and no window exists.
    WRENHOLM_TRY(recorder_.attempt(spec.label + ".create", spec.label + ".create"));
    if (while_making_) {
        const auto run = while_making_;  // a copy: it may replace itself
        run(spec.label);
    }
    auto window = std::make_shared<WindowSim>(*this, spec);
    // Focus is taken only by a window that is both visible and focused by its spec; no Focused
    // event is delivered for it.
    if (spec.visible && spec.focus) focused_ = spec.label;
    return std::shared_ptr<Window>(window);
}

std::shared_ptr<WindowSim> DesktopSim::shared_window(std::string_view label) const {
    // Every window of this desktop is a simulated one.
    return std::static_pointer_cast<WindowSim>(find_window(std::string(label)));
}

// The pointer stays valid only while something still holds the window.
WindowSim* DesktopSim::sim_window(std::string_view label) const { return shared_window(label).get(); }

std::vector<std::string> DesktopSim::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& window : windows()) labels.push_back(window->label());
    return labels;
}

Result<std::shared_ptr<Menu>> DesktopSim::create_menu_impl(const std::vector<MenuItemSpec>& items) {
    std::string ids;
    // The item ids are joined by commas, for example "open,quit", into the recorded line.
    for (const MenuItemSpec& item : items) ids += (ids.empty() ? "" : ",") + item.id;
    WRENHOLM_TRY(recorder_.attempt("create_menu", "create_menu " + ids));
    // Menus are numbered in creation order; menus_ keeps them only weakly, so menus() lists those
    // still held elsewhere.
    auto menu = std::make_shared<MenuSim>(recorder_, "menu#" + std::to_string(next_menu_number_++), items);
    menus_.push_back(menu);
    return std::shared_ptr<Menu>(menu);
}

Result<std::shared_ptr<Tray>> DesktopSim::create_tray_impl(const TraySpec& spec, std::shared_ptr<Menu> menu) {
    WRENHOLM_TRY(recorder_.attempt("create_tray", "create_tray " + spec.id));
    auto tray = std::make_shared<TraySim>(spec, std::move(menu));
    trays_.push_back(tray);
    return std::shared_ptr<Tray>(tray);
}

std::shared_ptr<TraySim> DesktopSim::tray(std::string_view id) const {
    for (const auto& weak : trays_) {
        if (auto tray = weak.lock(); tray && tray->id() == id) return tray;
    }
    return nullptr;
}

std::vector<std::shared_ptr<MenuSim>> DesktopSim::menus() const {
    std::vector<std::shared_ptr<MenuSim>> alive;
    for (const auto& weak : menus_) {
        if (auto menu = weak.lock()) alive.push_back(std::move(menu));
    }
    return alive;
}

MenuSim* DesktopSim::popup() const { return popup_; }

// Page calls.

void DesktopSim::register_call(const std::shared_ptr<SimPageCall>& call) {
    // Id 0 marks a message with no expected reply; it is not registered, so no settle script can
    // reach it.
    if (call->id != 0) calls_[call->id] = call;
}

std::shared_ptr<SimPageCall> DesktopSim::page_call(std::string_view label, std::string_view command,
                                                   std::string_view args_json) {
    // With next_call_id_ 7, command "ping" and args "{}", the body is
    // {"id":7,"cmd":"ping","args":{}}; args_json is inserted unchecked.
    const std::uint64_t id = next_call_id_++;
    std::string body = "{\"id\":" + std::to_string(id) + ",\"cmd\":" + Json(std::string(command)).dump() +
                       ",\"args\":" + std::string(args_json) + "}";
    return post_message(label, std::move(body), id);
}

std::shared_ptr<SimPageCall> DesktopSim::post_message(std::string_view label, std::string body,
                                                      std::uint64_t expected_id) {
    auto call = std::make_shared<SimPageCall>();
    call->id = expected_id;
    call->window_label = std::string(label);
    register_call(call);
    // Moves the counter past an id the test chose, so later page_call ids begin above it.
    if (expected_id >= next_call_id_) next_call_id_ = expected_id + 1;
    WindowSim* window = sim_window(label);
    // With no such window the call is still registered and returned, but nothing is delivered.
    if (window == nullptr) return call;
    // The message claims the webview's current URL as its document; post_message_from lets a test
    // name another.
    window->sim_webview().report_page_message(window->sim_webview().url(), std::move(body));
    return call;
}

void DesktopSim::post_message_from(std::string_view label, const std::string& document_url, std::string body) {
    if (WindowSim* window = sim_window(label)) window->sim_webview().report_page_message(document_url, std::move(body));
}

void DesktopSim::script_evaluated(const std::string& label, const std::string& script) {
    // For the text after the prefix "7,true,{\"a\":1})", the id is 7, ok is true and the value
    // {"a":1} once the closing parenthesis is cut off below.
    if (!script.starts_with(kSettlePrefix) || !script.ends_with(')')) return;
    // ID,true|false,VALUE)
    const std::string_view rest = std::string_view(script).substr(kSettlePrefix.size());
    const auto first_comma = rest.find(',');
    if (first_comma == std::string_view::npos) return;
    const std::string id_text(rest.substr(0, first_comma));
    const std::string_view after_id = rest.substr(first_comma + 1);
    bool ok = false;
    std::string_view value_text;
    if (after_id.starts_with("true,")) {
        ok = true;
        value_text = after_id.substr(5);
    } else if (after_id.starts_with("false,")) {
        value_text = after_id.substr(6);
    } else {
        return;
    }
    value_text.remove_suffix(1);
    std::uint64_t id = 0;
    try {
        // A non-numeric id makes stoull throw, and such a script is ignored.
        id = std::stoull(id_text);
    } catch (...) {
        return;
    }
    const auto found = calls_.find(id);
    if (found == calls_.end()) return;
    auto call = found->second.lock();
    // A settle counts only while the call is still held and only from the window the call was
    // posted to.
    if (!call || call->window_label != label) return;
    ++call->times_settled;
    // Every settle is counted, but only the first sets ok and value, so a test can detect a call
    // settled twice.
    if (call->times_settled > 1) return;
    call->ok = ok;
    call->value = Json::parse(value_text, nullptr, false);
}

// Navigation, requests, downloads.

void DesktopSim::post_navigation(const std::string& label, std::string url) {
    // The label and URL are copied into the task; if the window is gone by the time the task runs,
    // run_navigation returns false.
    loop_.post([this, label, target = std::move(url)] { run_navigation(label, target); });
}

bool DesktopSim::navigate(std::string_view label, const std::string& url) {
    return run_navigation(std::string(label), url);
}

// Steps run in order: the navigation is offered (a refusal returns false with the URL unchanged),
// then Started, the URL is set, Committed, the local page is fetched, and Finished follows unless
// the window is stalled.
bool DesktopSim::run_navigation(const std::string& label, const std::string& url) {
    const auto window = shared_window(label);
    if (!window) return false;
    WebViewSim& webview = window->sim_webview();
    if (!webview.report_navigation(url)) return false;
    webview.report_load(LoadStep::Started, url);
    webview.url_ = url;
    webview.report_load(LoadStep::Committed, url);
    const std::string local_prefix = std::string(kLocalOrigin) + "/";
    if (url.starts_with(local_prefix) && hooks_.serve_local) {
        // The path after the origin is served, so kLocalOrigin + "/index.html" is fetched as
        // "/index.html".
        webview.last_local_ = fetch_local(url.substr(kLocalOrigin.size()));
    } else {
        webview.last_local_.reset();
    }
    // Nothing in this file takes a label out of stalled_, so every later load of that window also
    // stalls until finish_load or fail_load is called.
    if (std::ranges::find(stalled_, label) == stalled_.end()) webview.report_load(LoadStep::Finished, url);
    return true;
}

void DesktopSim::stall_loads(std::string_view label) { stalled_.emplace_back(label); }

void DesktopSim::finish_load(std::string_view label) {
    if (WindowSim* window = sim_window(label)) window->sim_webview().report_load(LoadStep::Finished, window->sim_webview().url());
}

void DesktopSim::fail_load(std::string_view label) {
    if (WindowSim* window = sim_window(label)) {
        window->sim_webview().report_load(LoadStep::Failed, window->sim_webview().url());
        // A failed load still ends with Finished, right after Failed.
        window->sim_webview().report_load(LoadStep::Finished, window->sim_webview().url());
    }
}

std::shared_ptr<SimResourceOutcome> DesktopSim::request(std::string_view label, std::string method,
                                                        std::string uri, HeaderList headers) {
    auto outcome = std::make_shared<SimResourceOutcome>();
    WindowSim* window = sim_window(label);
    if (window == nullptr) {
        outcome->state = SimResourceOutcome::State::Network;
        return outcome;
    }
    WebViewSim& webview = window->sim_webview();
    // A request the webview does not want never reaches its handler and is left to the network.
    if (!webview.wants_resource(uri)) {
        outcome->state = SimResourceOutcome::State::Network;
        return outcome;
    }
    // Without a handler the reply goes unanswered, which leaves the request to the network.
    webview.deliver_resource_request(WebResourceRequest{std::move(method), std::move(uri), std::move(headers)},
                                     std::make_unique<SimResourceReply>(outcome));
    return outcome;
}

std::shared_ptr<SimResourceOutcome> DesktopSim::route_request(std::string method, std::string uri, HeaderList headers) {
    // The window is chosen from the URI by window_for_resource; when none matches, the request
    // goes to the network.
    const std::shared_ptr<Window> window = window_for_resource(uri);
    if (!window) {
        auto outcome = std::make_shared<SimResourceOutcome>();
        outcome->state = SimResourceOutcome::State::Network;
        return outcome;
    }
    return request(window->label(), std::move(method), std::move(uri), std::move(headers));
}

bool DesktopSim::request_new_window(std::string_view label, const std::string& url) {
    const auto window = shared_window(label);
    // Navigation runs only when the webview accepts the new-window request, and then loads the URL
    // in this same window.
    return window && window->sim_webview().report_new_window(url) && run_navigation(std::string(label), url);
}

// Only a response the webview reports as accepted is passed on as a download with an otherwise
// empty request, and the decision is discarded.
bool DesktopSim::unshowable_response(std::string_view label, const std::string& url, int status) {
    WindowSim* window = sim_window(label);
    if (window == nullptr || !window->sim_webview().report_response(status, false)) return false;
    (void)download(label, DownloadRequest{url, {}});
    return true;
}

DownloadDecision DesktopSim::download(std::string_view label, DownloadRequest request) {
    WindowSim* window = sim_window(label);
    const auto handlers = window != nullptr ? window->sim_webview().download_handlers() : nullptr;
    // Without a window or a requested handler, the decision is a default-constructed one.
    if (!handlers || !handlers->requested) return {};
    return handlers->requested(request);
}

void DesktopSim::download_progress(std::string_view label, const DownloadProgress& progress) {
    WindowSim* window = sim_window(label);
    const auto handlers = window != nullptr ? window->sim_webview().download_handlers() : nullptr;
    if (handlers && handlers->progress) handlers->progress(progress);
}

void DesktopSim::download_finished(std::string_view label, const DownloadFinished& finished) {
    WindowSim* window = sim_window(label);
    const auto handlers = window != nullptr ? window->sim_webview().download_handlers() : nullptr;
    if (handlers && handlers->finished) handlers->finished(finished);
}

LocalResponse DesktopSim::fetch_local(const std::string& path) const {
    // With no local-origin hook, every local fetch returns a plain-text 404.
    if (!hooks_.serve_local) return LocalResponse{404, "text/plain", "no local origin", std::nullopt};
    LocalResponse response = hooks_.serve_local(path);
    std::string ignored;
    read_whole(response.body, ignored);
    return response;
}

// Window events.

void DesktopSim::post_window_event(const std::string& label, WindowEvent event) {
    // The label and event are copied; the event is delivered later, and only if the window still
    // exists then.
    loop_.post([this, label, event] {
        if (const auto window = shared_window(label)) window->deliver(event);
    });
}

void DesktopSim::post_configure(const std::string& label) {
    loop_.post([this, label] {
        if (const auto window = shared_window(label)) window->configure();
    });
}

// Unlike user_focus, the window is not checked to exist and both events are queued, while focused_
// changes right away.
void DesktopSim::give_focus(const std::string& label) {
    if (focused_ == label) return;
    const std::string previous = std::exchange(focused_, label);
    if (!previous.empty()) post_window_event(previous, WindowEvent{WindowEventKind::Unfocused, {}, {}, 1.0});
    post_window_event(label, WindowEvent{WindowEventKind::Focused, {}, {}, 1.0});
}

bool DesktopSim::close_window(const std::string& label) {
    const auto window = shared_window(label);
    if (!window) return false;
    // The window may refuse to close; it then stays and no destruction is reported.
    if (!window->report_close_request()) return false;
    destroy_window(label);
    return true;
}

// The popup opened from this window is dismissed (its on_closed runs) and focus cleared before the
// window is marked destroyed, recorded and reported.
void DesktopSim::destroy_window(const std::string& label) {
    const auto window = shared_window(label);
    if (!window) return;
    if (popup_window_ == label) dismiss_popup();
    if (focused_ == label) focused_.clear();
    window->destroyed_ = true;
    window->sim_webview().closed_ = true;
    recorder_.record(label + ".destroyed");
    window->report_destroyed();
}

bool DesktopSim::request_close(std::string_view label) { return close_window(std::string(label)); }

void DesktopSim::user_move(std::string_view label, PhysicalPosition position) {
    if (const auto window = shared_window(label)) {
        window->position_ = position;
        window->configure();
    }
}

void DesktopSim::user_resize(std::string_view label, PhysicalSize size) {
    if (const auto window = shared_window(label)) {
        window->size_ = size;
        window->configure();
    }
}

void DesktopSim::user_focus(std::string_view label) {
    const auto window = shared_window(label);
    if (!window || focused_ == label) return;
    const std::string previous = std::exchange(focused_, std::string(label));
    if (const auto old = shared_window(previous)) old->deliver(WindowEvent{WindowEventKind::Unfocused, {}, {}, 1.0});
    window->deliver(WindowEvent{WindowEventKind::Focused, {}, {}, 1.0});
}

void DesktopSim::user_minimize(std::string_view label) {
    const auto window = shared_window(label);
    // A window whose spec forbids minimizing ignores this; minimizing the focused one clears focus
    // and delivers Unfocused, with no other event.
    if (!window || !window->spec().minimizable) return;
    window->minimized_ = true;
    if (focused_ == label) {
        focused_.clear();
        window->deliver(WindowEvent{WindowEventKind::Unfocused, {}, {}, 1.0});
    }
}

void DesktopSim::change_scale(std::string_view label, double scale_factor) {
    if (const auto window = shared_window(label)) {
        window->deliver(WindowEvent{WindowEventKind::ScaleFactorChanged, {}, {}, scale_factor});
    }
}

void DesktopSim::frame_window(std::string_view label, FrameExtents extents) {
    const auto window = shared_window(label);
    if (!window) return;
    recorder_.record(std::string(label) + ".framed");
    window->frame_ = extents;
    // When report_frame_extents returns false, configure runs instead.
    if (!window->report_frame_extents(extents)) window->configure();
}

// Menus.

void DesktopSim::click_menu_item(const std::string& item_id) { menu_choice_sink()(item_id); }

// The click is recorded as "<tray id>.menu" only when the tray accepts it.
bool DesktopSim::click_tray(std::string_view tray_id, TrayClick click) {
    const auto icon = tray(tray_id);
    if (!icon || !icon->report_click(click)) return false;
    recorder_.record(std::string(tray_id) + ".menu");
    return true;
}

bool DesktopSim::request_permission(std::string_view label, PermissionKind kind, const std::string& document_url) {
    WindowSim* window = sim_window(label);
    return window != nullptr && window->sim_webview().report_permission_request(kind, document_url);
}

void DesktopSim::click_tray_item(std::string_view tray_id, const std::string& item_id) {
    const auto icon = tray(tray_id);
    if (!icon) return;
    // A check item in the tray's menu is toggled before the click reaches the handler, just as a
    // chosen popup item is.
    if (auto* menu = dynamic_cast<MenuSim*>(icon->menu().get())) menu->toggle_if_check(item_id);
    click_menu_item(item_id);
}

void DesktopSim::open_popup(const std::string& label, MenuSim& menu, std::function<void()> on_closed) {
    // Only one popup exists at a time: opening another first dismisses the old one and runs its
    // on_closed.
    if (popup_ != nullptr) dismiss_popup();
    popup_ = &menu;
    popup_window_ = label;
    popup_closed_ = std::move(on_closed);
}

bool DesktopSim::choose_popup_item(const std::string& item_id) {
    if (popup_ == nullptr) return false;
    // As on the real desktops, the menu is gone before its command is handled.
    popup_->toggle_if_check(item_id);
    dismiss_popup();
    click_menu_item(item_id);
    return true;
}

void DesktopSim::dismiss_popup() {
    if (popup_ == nullptr) return;
    popup_ = nullptr;
    popup_window_.clear();
    // Clearing popup_closed_ before the call means a callback that opens a new popup keeps that
    // popup's handler, and any dismiss called from inside returns at once because popup_ is
    // already null.
    if (auto closed = std::exchange(popup_closed_, nullptr)) closed();
}

}  // namespace wrenholm
