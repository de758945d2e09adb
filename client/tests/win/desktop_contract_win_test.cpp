// The desktop contract suite (contract/desktop_contract.h) against the Win32 desktop with WebView2's web
// views (WebViewWin), attached to fakes of WebView2's own interfaces that play the engine's part: a
// navigation is put to NavigationStarting once the call has returned and, unless cancelled, its document
// is fetched (a local page through the view's resource filter), commits and completes. What the engine
// tells the view (a permission asked for, a page message) is raised through the fakes' events, and the
// tray's clicks come as the shell sends them.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/desktop_win.h"
#include "platform/win/event_loop_win.h"
#include "platform/win/monitors_win.h"
#include "platform/win/tray_win.h"
#include "platform/win/webview2_scripts.h"
#include "platform/win/webview_win.h"
#include "platform/win/wide_text.h"
#include "platform/win/window_win.h"
#include "webview2_fakes.h"
#include "win/menu_watch.h"
#include "win/win_test_support.h"

namespace wrenholm::win_test {
namespace {

using test::FakeCompletedArgs;
using test::FakeController;
using test::FakeCore;
using test::FakeEnvironment;
using test::FakeLoadingArgs;
using test::FakeMessageArgs;
using test::FakeNavigationArgs;
using test::FakePermissionArgs;
using test::FakeResourceArgs;
using test::make_fake;

LocalResponse contract_page(const std::string&) { return LocalResponse{200, "text/html", "<p>contract</p>", std::nullopt}; }

// The engine of one window's web view.
struct FakeEngine {
    HWND parent = nullptr;
    ComRef<FakeCore> core;
    ComRef<FakeController> controller;
    ComRef<FakeEnvironment> environment;
};

// What WebView2 does with a navigation after the call has returned. The id is the one the fake's
// NavigationStarting arguments carry.
void play_navigation(const ComRef<FakeCore>& core, const std::wstring& uri, const std::string& local_origin) {
    constexpr UINT64 kNavigationId = 7;
    const auto complete = [&](bool success) {
        auto completed = make_fake<FakeCompletedArgs>(kNavigationId, success);
        (void)core->NavigationCompleted.raise(core.get(), completed.get());
    };
    auto starting = make_fake<FakeNavigationArgs>(uri);
    (void)core->NavigationStarting.raise(core.get(), starting.get());
    if (starting->cancelled) return complete(false);
    // A local page comes through the view's filter on the local origin.
    bool fetched = true;
    if (utf8_from_wide(uri).starts_with(local_origin + "/")) {
        auto request = make_fake<FakeResourceArgs>(L"GET", uri);
        (void)core->WebResourceRequested.raise(core.get(), request.get());
        fetched = request->response && request->response->status >= 200 && request->response->status < 300;
    }
    if (!fetched) return complete(false);
    core->source = uri;
    auto loading = make_fake<FakeLoadingArgs>();
    (void)core->ContentLoading.raise(core.get(), loading.get());
    complete(true);
}

// The web views of the rig's windows: WebViewWin, its engine ready at once, as the program's factory
// hands it over only once WebView2 has attached it.
HostedWebViewFactory fake_engine_factory(EventLoop& loop, std::shared_ptr<std::vector<FakeEngine>> engines) {
    return [&loop, engines](const HostedWebViewStart& start) -> Result<std::unique_ptr<HostedWebView>> {
        auto view = std::make_unique<WebViewWin>(start, [&loop](std::function<void()> task) { loop.post(std::move(task)); },
                                                 LogSink{});
        FakeEngine engine{start.parent, make_fake<FakeCore>(true), {}, make_fake<FakeEnvironment>()};
        engine.controller = make_fake<FakeController>(engine.core);
        const std::string origin = start.local_origin;
        engine.core->on_navigate = [&loop, core = engine.core.get(), origin](const std::wstring& uri) {
            // The core lives as long as the engine's record, which the rig keeps past its windows.
            loop.post([core = ComRef<FakeCore>::retain(core), uri, origin] { play_navigation(core, uri, origin); });
        };
        WRENHOLM_TRY(view->attach(ComRef<ICoreWebView2Environment>::retain(engine.environment.get()),
                                  ComRef<ICoreWebView2Controller>::retain(engine.controller.get())));
        engines->push_back(std::move(engine));
        return std::unique_ptr<HostedWebView>(std::move(view));
    };
}

// The text a script was before WebView2's top-frame wrapping.
std::string unwrapped(const std::wstring& registered) {
    const std::string wrapped = top_frame_only("\x01");
    const std::string head = wrapped.substr(0, wrapped.find('\x01'));
    const std::string tail = wrapped.substr(wrapped.find('\x01') + 1);
    std::string script = utf8_from_wide(registered);
    if (script.starts_with(head) && script.ends_with(tail)) {
        script = script.substr(head.size(), script.size() - head.size() - tail.size());
    }
    return script;
}

// The Win32 desktop on the test program's thread, whose messages the rig dispatches itself, as the
// loop's run() would.
struct WinRig {
    static constexpr const char* kName = "Win";
    static constexpr bool kTrayClicksReachTheProgram = true;
    std::unique_ptr<EventLoopWin> loop;
    std::shared_ptr<std::vector<FakeEngine>> engines = std::make_shared<std::vector<FakeEngine>>();
    std::unique_ptr<DesktopWin> desk;
    std::vector<IpcMessage> messages;
    std::vector<std::string> log;
    std::vector<std::string> bridge = {"/* bridge 1 */", "/* bridge 2 */"};

    WinRig() {
        use_per_monitor_dpi();
        loop = std::move(EventLoopWin::create().value());
        desk = std::make_unique<DesktopWin>(*loop, fake_engine_factory(*loop, engines));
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
    std::vector<std::string> transport_and_bridge() const {
        std::vector<std::string> scripts{webview2_transport_script()};
        scripts.insert(scripts.end(), bridge.begin(), bridge.end());
        return scripts;
    }
    std::vector<std::string> document_scripts(Window& window) const {
        std::vector<std::string> scripts;
        for (const std::wstring& script : engine_of(window).core->scripts) scripts.push_back(unwrapped(script));
        return scripts;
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
        auto desktop = std::make_unique<DesktopWin>(*loop, fake_engine_factory(*loop, engines));
        DesktopHooks hooks;
        hooks.serve_local = contract_page;
        desktop->install_hooks(std::move(hooks));
        return desktop;
    }

    // WebView2 names the requesting frame's document; here the page shown asks.
    bool raise_permission_request(Window& window, PermissionKind kind) {
        const FakeEngine& engine = engine_of(window);
        auto args = make_fake<FakePermissionArgs>(kind == PermissionKind::Microphone ? COREWEBVIEW2_PERMISSION_KIND_MICROPHONE
                                                                                     : COREWEBVIEW2_PERMISSION_KIND_CAMERA,
                                                  engine.core->source);
        EXPECT_HRESULT_SUCCEEDED(engine.core->PermissionRequested.raise(engine.core.get(), args.get()));
        EXPECT_NE(args->state, COREWEBVIEW2_PERMISSION_STATE_DEFAULT) << "left to WebView2, which would ask the user";
        return args->state == COREWEBVIEW2_PERMISSION_STATE_ALLOW;
    }
    void raise_page_message(Window& window, const std::string& document_url, const std::string& body) {
        const FakeEngine& engine = engine_of(window);
        auto args = make_fake<FakeMessageArgs>(wide_from_utf8(document_url), wide_from_utf8(body));
        EXPECT_HRESULT_SUCCEEDED(engine.core->WebMessageReceived.raise(engine.core.get(), args.get()));
    }
    // The shell's NOTIFYICON_VERSION_4 event for the click.
    bool raise_tray_click(Tray& tray, TrayClick click) {
        const UINT event = click == TrayClick::Left ? NIN_SELECT : click == TrayClick::Right ? WM_CONTEXTMENU : WM_MBUTTONUP;
        test::MenuWatch watch;
        SendMessageW(static_cast<TrayWin&>(tray).message_window(), TrayWin::kCallbackMessage, MAKEWPARAM(40, 30),
                     MAKELPARAM(event, 1));
        return !watch.opened.empty();
    }
    // Windows knows a window's frame from its making (AdjustWindowRectEx): none comes later.
    void frame_window(Window&) {}
    bool frames_later() const { return false; }

private:
    const FakeEngine& engine_of(Window& window) const {
        const HWND native = static_cast<WindowWin&>(window).native();
        // The newest engine of the window: a window handle may be used again once its window has gone.
        for (auto it = engines->rbegin(); it != engines->rend(); ++it) {
            if (it->parent == native) return *it;
        }
        ADD_FAILURE() << "no engine for window " << window.label();
        static const FakeEngine none{nullptr, make_fake<FakeCore>(true), {}, {}};
        return none;
    }
};

}  // namespace
}  // namespace wrenholm::win_test

namespace wrenholm::contract {
using DesktopContractRigs = ::testing::Types<win_test::WinRig>;
}  // namespace wrenholm::contract

#include "contract/desktop_contract.h"
