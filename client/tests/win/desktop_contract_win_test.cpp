// The desktop contract suite (contract/desktop_contract.h) against the Win32 desktop, its web views
// stand-ins: everything the suite asks of a desktop but WebView2.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win/desktop_win.h"
#include "platform/win/event_loop_win.h"
#include "platform/win/monitors_win.h"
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

    WinRig() {
        use_per_monitor_dpi();
        loop = std::move(EventLoopWin::create().value());
        desk = std::make_unique<DesktopWin>(*loop, test::stand_in_factory(*loop, views));
        DesktopHooks hooks;
        hooks.on_ipc = [this](IpcMessage message) { messages.push_back(std::move(message)); };
        hooks.serve_local = contract_page;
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
