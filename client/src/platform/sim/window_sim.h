#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/desktop.h"
#include "framework/window.h"

namespace wrenholm {

class DesktopSim;

// The web view of a simulated window. Scripts are recorded, not run (an evaluation does not reach the
// page where "LABEL.webview.eval" was made to fail, or once the window is closed; where
// "LABEL.webview.throw" was made to fail, it reaches the page, which throws); navigations run the navigation
// handler and the page-load events on the loop, and local pages are fetched from the local origin.
class WebViewSim final : public WebView {
public:
    WebViewSim(DesktopSim& desktop, std::string label);

    // What the simulated page has been given.
    [[nodiscard]] const std::vector<std::string>& init_scripts() const { return init_scripts_; }
    [[nodiscard]] const std::vector<std::string>& evaluated_scripts() const { return evaluated_; }
    // The local origin's answer to the last local page loaded, if any.
    [[nodiscard]] const std::optional<LocalResponse>& last_local_response() const { return last_local_; }
    // How many times the page was given the keyboard.
    [[nodiscard]] int keyboard_taken() const { return keyboard_taken_; }

protected:
    void evaluate_script_impl(const std::string& script, ScriptCompletion done) override;
    Result<void> navigate_impl(const std::string& url) override;
    [[nodiscard]] std::string url_impl() const override { return url_; }
    Result<void> add_resource_filter_impl(const std::string& uri_pattern) override;
    Result<void> set_resource_handler_impl() override;
    [[nodiscard]] bool accepts_resources_impl() const override { return !closed_; }
    void take_keyboard_impl() override {
        if (!closed_) ++keyboard_taken_;
    }
    // The first page is the desktop's doing, not a navigation of the application's: it is not logged.
    Result<void> load_first_page_impl(const std::string& url) override;
    void install_transport_impl() override {}
    void add_document_script_impl(const std::string& script) override { init_scripts_.push_back(script); }

private:
    friend class DesktopSim;

    DesktopSim& desktop_;
    std::string label_;
    bool closed_ = false;
    std::string url_;
    std::vector<std::string> init_scripts_;
    std::vector<std::string> evaluated_;
    std::optional<LocalResponse> last_local_;
    int keyboard_taken_ = 0;
};

// A simulated window. Until the test's window manager frames it (DesktopSim::frame_window), the frame
// has no thickness: outer and inner size are the same. Changes made by code post the configure a real
// window system would send; the test's user actions on the DesktopSim report theirs at once.
class WindowSim final : public Window {
public:
    WindowSim(DesktopSim& desktop, WindowSpec spec);

    [[nodiscard]] const std::string& label() const override { return spec_.label; }
    [[nodiscard]] WebView& webview() override { return webview_; }

    // State as the test sees it.
    [[nodiscard]] const WindowSpec& spec() const { return spec_; }
    [[nodiscard]] WebViewSim& sim_webview() { return webview_; }
    [[nodiscard]] PhysicalPosition position() const { return position_; }
    [[nodiscard]] PhysicalSize size() const { return size_; }
    [[nodiscard]] const FrameExtents& frame() const { return frame_; }
    [[nodiscard]] bool visible() const { return visible_; }
    [[nodiscard]] bool minimized() const { return minimized_; }
    [[nodiscard]] bool always_on_top() const { return always_on_top_; }
    [[nodiscard]] const std::string& title() const { return title_; }
    [[nodiscard]] bool destroyed() const { return destroyed_; }

protected:
    Result<void> show_impl(const std::optional<PhysicalPosition>& place) override;
    Result<void> hide_impl() override;
    Result<void> set_focus_impl(const std::optional<PhysicalPosition>& place) override;
    Result<void> unminimize_impl() override;
    Result<bool> is_minimized_impl() const override;
    Result<bool> is_visible_impl() const override;
    Result<void> destroy_impl() override;
    Result<PhysicalPosition> outer_position_impl() const override;
    Result<PhysicalSize> outer_size_impl() const override;
    Result<PhysicalSize> inner_size_impl() const override;
    Result<void> set_position_impl(PhysicalPosition position) override;
    Result<void> set_size_impl(PhysicalSize size) override;
    Result<double> scale_factor_impl() const override;
    Result<std::optional<Monitor>> current_monitor_impl() const override;
    Result<void> set_always_on_top_impl(bool on_top) override;
    Result<void> set_title_impl(const std::string& title) override;
    Result<void> start_drag_impl() override;
    Result<void> popup_menu_impl(Menu& menu, std::function<void()> on_closed) override;
    Result<void> move_centred_impl(PhysicalPosition position) override;

private:
    friend class DesktopSim;

    // Logs "LABEL.OP[ ARGS]" and returns the injected failure of "LABEL.OP", if any.
    Result<void> attempt(const std::string& op, const std::string& args = {});
    // The injected failure of a query "LABEL.OP", if any.
    [[nodiscard]] Result<void> query(const std::string& op) const;
    // A window that maps again somewhere else than it was moves there, as on a real desktop.
    void map_at(const std::optional<PhysicalPosition>& place);
    // Delivers an event to the handler now; returns its answer (true keeps a closing window open).
    bool deliver(const WindowEvent& event) { return report_event(event); }
    // Reports the place and size it has now, as a window system's configure does.
    void configure();

    DesktopSim& desktop_;
    WindowSpec spec_;
    WebViewSim webview_;
    PhysicalPosition position_;
    PhysicalSize size_;  // the client area's
    FrameExtents frame_;
    bool visible_ = false;
    bool minimized_ = false;
    bool always_on_top_ = false;
    bool destroyed_ = false;
    std::string title_;
};

}  // namespace wrenholm
