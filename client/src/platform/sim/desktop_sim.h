#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/desktop.h"
#include "base/json.h"
#include "platform/sim/event_loop_sim.h"
#include "platform/sim/menu_sim.h"
#include "platform/sim/sim_recorder.h"
#include "platform/sim/window_sim.h"

namespace wrenholm {

// The eventual answer of one simulated page call, read from the settle script the page receives.
struct SimPageCall {
    std::uint64_t id = 0;
    std::string window_label;
    int times_settled = 0;  // a page is settled once; more would be a fault of the native side
    bool ok = false;
    Json value;             // the resolved value, or the error text as a JSON string

    [[nodiscard]] bool settled() const { return times_settled > 0; }
    // The rejection text ("" unless rejected).
    [[nodiscard]] std::string error() const { return settled() && !ok && value.is_string() ? value.get<std::string>() : ""; }
};

// What became of one simulated resource request of a web view.
struct SimResourceOutcome {
    enum class State { Pending, Responded, Network };
    State state = State::Pending;
    WebResourceResponse response;
    std::string body_error;  // a streamed body that could not be read whole
};

// The simulated desktop: monitors, windows with web views, menus and the tray, all in memory.
// Operations are logged in the shared SimRecorder and fail where a test injected a failure
// (operation names: "LABEL.create", "LABEL.show", "LABEL.set_size", "LABEL.current_monitor",
// "LABEL.webview.navigate", "monitors", "primary_monitor", "create_menu", "create_tray", ...);
// "LABEL.webview.first_page" fails the window's first page without a log entry.
// The test plays the user and the pages through the driver functions below, on the loop thread.
class DesktopSim final : public Desktop {
public:
    static constexpr std::string_view kLocalOrigin = "http://wrenholm.localhost";

    // With hold_hidden_pages the hidden windows' local pages wait as on a real desktop (HiddenLocalPages);
    // without it, the default, every first page loads at once.
    DesktopSim(EventLoopSim& loop, SimRecorder& recorder, bool hold_hidden_pages = false);
    ~DesktopSim() override;
    DesktopSim(const DesktopSim&) = delete;
    DesktopSim& operator=(const DesktopSim&) = delete;

    [[nodiscard]] std::string local_origin() const override { return std::string(kLocalOrigin); }
    Result<std::vector<Monitor>> monitors() const override;
    Result<std::optional<Monitor>> primary_monitor() const override;

    // What the platform does while a window is being made, before create_window_impl returns (an
    // adapter whose web view starts through the loop's messages dispatches events meanwhile); the
    // label of the window on its way is given. Empty: nothing.
    void while_making(std::function<void(const std::string& label)> run) { while_making_ = std::move(run); }

    // The screen. Default: one monitor "SIM-1", 1920 × 1080 at (0, 0), work area 1920 × 1040, scale 1,
    // which is the primary one. No primary index: the desktop reports no primary monitor.
    void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary_index = 0);

    // Inspection.
    [[nodiscard]] const DesktopHooks& hooks() const { return hooks_; }
    [[nodiscard]] WindowSim* sim_window(std::string_view label) const;
    [[nodiscard]] std::vector<std::string> window_labels() const;  // existing windows, oldest first
    [[nodiscard]] std::string focused_window() const { return focused_; }
    [[nodiscard]] std::shared_ptr<TraySim> tray(std::string_view id) const;  // while the app keeps it
    [[nodiscard]] std::vector<std::shared_ptr<MenuSim>> menus() const;        // menus still alive
    [[nodiscard]] MenuSim* popup() const;  // the context menu open now, or null
    [[nodiscard]] std::string popup_window() const { return popup_window_; }

    // Pages. A page call posts {"id", "cmd", "args"} (args_json inserted as written) from the
    // window's current page; the handle fills in when the settle script arrives.
    std::shared_ptr<SimPageCall> page_call(std::string_view label, std::string_view command,
                                           std::string_view args_json = "{}");
    // Posts a message body as written; the handle follows the call with expected_id.
    std::shared_ptr<SimPageCall> post_message(std::string_view label, std::string body,
                                              std::uint64_t expected_id = 0);
    // A message that the document at document_url sent, which may no longer be the one shown.
    void post_message_from(std::string_view label, const std::string& document_url, std::string body);
    // A navigation the page starts (a link, a script): the navigation handler decides; an allowed one
    // starts, commits (the URL changes) and finishes. True when it went ahead.
    bool navigate(std::string_view label, const std::string& url);
    // From now on the window's loads stop once committed, until finish_load or fail_load ends the one
    // under way (a page that takes its time).
    void stall_loads(std::string_view label);
    void finish_load(std::string_view label);
    void fail_load(std::string_view label);
    // A request of the page: through the resource handler when a filter matches, else the network.
    std::shared_ptr<SimResourceOutcome> request(std::string_view label, std::string method, std::string uri,
                                                HeaderList headers = {});
    // A request as the loopback proxy hands it over: to the web view the desktop routes it to.
    std::shared_ptr<SimResourceOutcome> route_request(std::string method, std::string uri, HeaderList headers = {});
    // The page asks for a new window (window.open, a target="_blank" link): what the web view allows
    // opens in it as its own navigation. True when it went ahead.
    bool request_new_window(std::string_view label, const std::string& url);
    // A 2xx or other response to a top-frame load that the view cannot show; true when it was turned
    // into a download (through the download handler, as download() does).
    bool unshowable_response(std::string_view label, const std::string& url, int status);
    // A download the page starts; the web view's own choice when no handler decides.
    DownloadDecision download(std::string_view label, DownloadRequest request);
    void download_progress(std::string_view label, const DownloadProgress& progress);
    void download_finished(std::string_view label, const DownloadFinished& finished);
    // A request to the local app origin, as a page of this desktop would make it.
    LocalResponse fetch_local(const std::string& path) const;

    // The user. request_close honours the handler's refusal and returns true when the window closed.
    bool request_close(std::string_view label);
    void user_move(std::string_view label, PhysicalPosition position);
    void user_resize(std::string_view label, PhysicalSize size);
    void user_focus(std::string_view label);
    void user_minimize(std::string_view label);
    void change_scale(std::string_view label, double scale_factor);
    // A window manager frames the window (anew): the frame's corner stays where it is, and the client
    // area keeps its size inside the frame's extents.
    void frame_window(std::string_view label, FrameExtents extents);
    // A menu event as any menu would send it.
    void click_menu_item(const std::string& item_id);
    // A click in the tray's menu: a check item flips first, as on the real desktop.
    void click_tray_item(std::string_view tray_id, const std::string& item_id);
    // A click on the tray's icon; true when its menu opened ("TRAY.menu" in the log).
    bool click_tray(std::string_view tray_id, TrayClick click);
    // A document of the window's page asks for a permission; true when it was granted.
    bool request_permission(std::string_view label, PermissionKind kind, const std::string& document_url);
    // A click in the open context menu (false when none is open): the menu closes (its closing
    // callable runs), then the item's event arrives.
    bool choose_popup_item(const std::string& item_id);
    // Closes the open context menu without a choice.
    void dismiss_popup();

    // Used by the simulated windows.
    [[nodiscard]] EventLoopSim& loop() const { return loop_; }
    [[nodiscard]] SimRecorder& recorder() const { return recorder_; }
    [[nodiscard]] std::optional<Monitor> monitor_of(PhysicalRect rect) const;
    [[nodiscard]] std::optional<Monitor> primary() const;
    // Where new windows open: the primary monitor, else the first one.
    [[nodiscard]] std::optional<Monitor> placement_monitor() const;
    void post_window_event(const std::string& label, WindowEvent event);
    // The window system's configure after a change made by code: the window's place and size now.
    void post_configure(const std::string& label);
    void post_navigation(const std::string& label, std::string url);
    void script_evaluated(const std::string& label, const std::string& script);
    void give_focus(const std::string& label);
    void open_popup(const std::string& label, MenuSim& menu, std::function<void()> on_closed);
    bool close_window(const std::string& label);
    // The window and its web view go, without asking the handler.
    void destroy_window(const std::string& label);

protected:
    void install_hooks_impl(DesktopHooks hooks) override;
    Result<std::shared_ptr<Window>> create_window_impl(const WindowSpec& spec, const WindowStart& start) override;
    Result<std::shared_ptr<Menu>> create_menu_impl(const std::vector<MenuItemSpec>& items) override;
    Result<std::shared_ptr<Tray>> create_tray_impl(const TraySpec& spec, std::shared_ptr<Menu> menu) override;

private:
    std::shared_ptr<WindowSim> shared_window(std::string_view label) const;
    bool run_navigation(const std::string& label, const std::string& url);
    void register_call(const std::shared_ptr<SimPageCall>& call);

    EventLoopSim& loop_;
    SimRecorder& recorder_;
    DesktopHooks hooks_;
    std::vector<Monitor> monitors_;
    std::optional<std::size_t> primary_index_;
    std::vector<std::string> stalled_;  // labels whose loads wait after their commit
    std::function<void(const std::string&)> while_making_;
    std::string focused_;
    std::vector<std::weak_ptr<MenuSim>> menus_;
    std::vector<std::weak_ptr<TraySim>> trays_;
    MenuSim* popup_ = nullptr;
    std::string popup_window_;
    std::function<void()> popup_closed_;
    std::map<std::uint64_t, std::weak_ptr<SimPageCall>> calls_;
    std::uint64_t next_call_id_ = 1;
    std::uint64_t next_menu_number_ = 1;
};

}  // namespace wrenholm
