// The desktop contract suite (contract/desktop_contract.h) against the Win32 desktop, its web views
// stand-ins: everything the suite asks of a desktop but WebView2.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/desktop_win.h"
#include "platform/win/event_loop_win.h"
#include "platform/win/monitors_win.h"
#include "platform/win/window_win.h"
#include "win/stand_in_web_view.h"

namespace wrenholm::win_test {
namespace {

LocalResponse contract_page(const std::string&) { return LocalResponse{200, "text/html", "<p>contract</p>", std::nullopt}; }

// The Win32 desktop on the test program's thread, whose messages the rig dispatches itself, as the
// loop's run() would.
struct WinRig {
    static constexpr const char* kName = "Win";
    std::unique_ptr<EventLoopWin> loop;
    std::shared_ptr<std::vector<std::shared_ptr<test::StandInRecord>>> views =
        std::make_shared<std::vector<std::shared_ptr<test::StandInRecord>>>();
    std::unique_ptr<DesktopWin> desk;
    std::vector<IpcMessage> messages;
    std::vector<std::string> log;
    std::vector<std::string> bridge = {"/* bridge 1 */", "/* bridge 2 */"};

    WinRig() {
        use_per_monitor_dpi();
        loop = std::move(EventLoopWin::create().value());
        desk = std::make_unique<DesktopWin>(*loop, test::stand_in_factory(*loop, views));
        DesktopHooks hooks;
        hooks.on_ipc = [this](IpcMessage message) { messages.push_back(std::move(message)); };
        hooks.serve_local = contract_page;
        hooks.bridge_scripts = bridge;
        hooks.log = [this](std::string_view line) { log.emplace_back(line); };
        desk->install_hooks(std::move(hooks));
    }
    ~WinRig() {
        desk.reset();
        test::pump_pending();
    }
    Desktop& desktop() { return *desk; }
    bool eventually(const std::function<bool()>& done) { return test::pump_until(done); }
    void settle() { test::pump_pending(); }
    void prepare_page(const std::string&) {}
    // The close button: Windows sends WM_CLOSE.
    void user_close(Window& window) { SendMessageW(static_cast<WindowWin&>(window).native(), WM_CLOSE, 0, 0); }
    // The stand-in notes the engine's transport as "transport".
    std::vector<std::string> transport_and_bridge() const {
        std::vector<std::string> scripts{"transport"};
        scripts.insert(scripts.end(), bridge.begin(), bridge.end());
        return scripts;
    }
    std::vector<std::string> document_scripts(Window& window) const {
        for (const auto& view : *views) {
            if (view->parent == static_cast<WindowWin&>(window).native()) return view->scripts;
        }
        return {};
    }
    std::vector<std::string> log_lines() const { return log; }
    std::vector<IpcMessage> messages_from(const std::string& label) const {
        std::vector<IpcMessage> found;
        for (const auto& message : messages) {
            if (message.window_label == label) found.push_back(message);
        }
        return found;
    }
    std::unique_ptr<Desktop> fresh_desktop() {
        auto desktop = std::make_unique<DesktopWin>(*loop, test::stand_in_factory(*loop, views));
        DesktopHooks hooks;
        hooks.serve_local = contract_page;
        desktop->install_hooks(std::move(hooks));
        return desktop;
    }
};

}  // namespace
}  // namespace wrenholm::win_test

namespace wrenholm::contract {
using DesktopContractRigs = ::testing::Types<win_test::WinRig>;
}  // namespace wrenholm::contract

#include "contract/desktop_contract.h"
