// The desktop contract suite (contract/desktop_contract.h) against the simulated desktop and the GTK one.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/json.h"
#include "gtk/gtk_testbed.h"
#include "platform/gtk/desktop_gtk.h"
#include "platform/gtk/page_transport.h"
#include "platform/gtk/window_gtk.h"
#include "platform/sim/platform_sim.h"

namespace wrenholm::gtk_test {
namespace {

// The simulated desktop: its loop runs posted work until nothing is left, and its virtual clock moves
// on in steps of 100 ms (for 20 s at most) until the condition holds. The test's own entries raise what
// the simulated window system and engine report.
struct SimRig {
    static constexpr const char* kName = "Sim";
    static constexpr bool kTrayClicksReachTheProgram = true;
    PlatformSim sim;
    std::vector<IpcMessage> messages;
    std::vector<std::string> log;
    std::vector<std::string> bridge = {"/* bridge 1 */", "/* bridge 2 */"};
    SimRig() {
        DesktopHooks hooks;
        hooks.on_ipc = [this](IpcMessage message) { messages.push_back(std::move(message)); };
        hooks.serve_local = [](const std::string&) { return LocalResponse{200, "text/html", "<p>contract</p>", std::nullopt}; };
        hooks.bridge_scripts = bridge;
        hooks.log = [this](std::string_view line) { log.emplace_back(line); };
        sim.desktop.install_hooks(std::move(hooks));
    }
    Desktop& desktop() { return sim.desktop; }
    bool eventually(const std::function<bool()>& done) {
        sim.loop.run_until_idle();
        for (int step = 0; step < 200 && !done(); ++step) {
            sim.loop.advance(std::chrono::milliseconds(100));
            sim.loop.run_until_idle();
        }
        return done();
    }
    void settle() { sim.loop.run_until_idle(); }
    void prepare_page(const std::string&) {}
    void user_close(Window& window) { sim.desktop.request_close(window.label()); }
    // The simulated engine has no transport of its own.
    std::vector<std::string> transport_and_bridge() const { return bridge; }
    std::vector<std::string> document_scripts(Window& window) const {
        return static_cast<WindowSim&>(window).sim_webview().init_scripts();
    }
    std::vector<std::string> log_lines() const { return log; }
    std::vector<IpcMessage> messages_from(const std::string& label) const {
        std::vector<IpcMessage> found;
        for (const auto& message : messages) {
            if (message.window_label == label) found.push_back(message);
        }
        return found;
    }
    bool raise_permission_request(Window& window, PermissionKind kind) {
        return sim.desktop.request_permission(window.label(), kind, window.webview().url());
    }
    void raise_page_message(Window& window, const std::string& document_url, const std::string& body) {
        sim.desktop.post_message_from(window.label(), document_url, body);
    }
    bool raise_tray_click(Tray& tray, TrayClick click) { return sim.desktop.click_tray(tray.id(), click); }
    // A title bar and thin borders, as a window manager's.
    void frame_window(Window& window) { sim.desktop.frame_window(window.label(), FrameExtents{3, 24, 3, 3}); }
    bool frames_later() const { return true; }
    // A desktop of its own, which has not let any hidden page go yet.
    std::unique_ptr<Desktop> fresh_desktop() {
        auto desktop = std::make_unique<DesktopSim>(sim.loop, sim.recorder, true);
        DesktopHooks hooks;
        hooks.serve_local = [](const std::string&) { return LocalResponse{200, "text/html", "<p>fresh</p>", std::nullopt}; };
        desktop->install_hooks(std::move(hooks));
        return desktop;
    }
};

// The GTK desktop on the test program's X server. What it is told comes from WebKit and the X server
// themselves: a page asks for a device through getUserMedia (the desktop records from WebKit's made-up
// devices), and a page message is the transport's own signal, carrying a value the page made. The
// window manager, where one runs, frames windows in its own time. The tray's clicks are the tray
// host's: it opens the item's menu itself.
struct GtkRig {
    static constexpr const char* kName = "Gtk";
    static constexpr bool kTrayClicksReachTheProgram = false;
    GtkRig() {
        // The testbed's log serves the whole program: each case reads only its own lines.
        const std::lock_guard lock(testbed().log_lock);
        testbed().log_lines.clear();
    }
    Desktop& desktop() { return *testbed().desktop; }
    bool eventually(const std::function<bool()>& done) { return pump_until(done, std::chrono::seconds(20)); }
    void settle() { pump_pending(); }
    void prepare_page(const std::string& path) { testbed().pages[path] = html_page("<p>contract</p>"); }
    // The close button: the window manager's delete event.
    void user_close(Window& window) {
        GdkEvent* request = gdk_event_new(GDK_DELETE);
        request->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(static_cast<WindowGtk&>(window).native())));
        gtk_main_do_event(request);
        gdk_event_free(request);
    }
    // WebKit's transport is a page script and its relay in a world of its own.
    std::vector<std::string> transport_and_bridge() const {
        std::vector<std::string> scripts{page_transport_script(), transport_relay_script()};
        scripts.insert(scripts.end(), testbed().bridge_scripts.begin(), testbed().bridge_scripts.end());
        return scripts;
    }
    std::vector<std::string> document_scripts(Window& window) const {
        return static_cast<WindowGtk&>(window).webview_gtk().document_scripts();
    }
    std::vector<std::string> log_lines() const {
        const std::lock_guard lock(testbed().log_lock);
        return testbed().log_lines;
    }
    std::vector<IpcMessage> messages_from(const std::string& label) const { return testbed().messages_from(label); }

    // The page asks for the microphone, or for a camera, and says what it got through the transport.
    bool raise_permission_request(Window& window, PermissionKind kind) {
        WebKitWebView* view = static_cast<WindowGtk&>(window).webview_gtk().native();
        if (!pump_until([&] { return webkit_web_view_is_loading(view) == FALSE; }, std::chrono::seconds(20))) {
            ADD_FAILURE() << "the page did not load";
            return false;
        }
        const std::string constraints = kind == PermissionKind::Microphone ? "{audio: true}" : "{video: true}";
        window.webview().evaluate_script(
            "navigator.mediaDevices.getUserMedia(" + constraints +
            ").then(s => { s.getTracks().forEach(t => t.stop()); window.__WRENHOLM_IPC__.post('permission granted'); },"
            " e => window.__WRENHOLM_IPC__.post('permission refused ' + e.name));");
        const std::string answer = wait_for_message(window.label(), "permission ");
        EXPECT_TRUE(answer == "permission granted" || answer == "permission refused NotAllowedError") << answer;
        return answer == "permission granted";
    }

    // The transport's relay posts an object naming the sending document; the page makes that value here,
    // and the transport's signal carries it as it carries the relay's.
    void raise_page_message(Window& window, const std::string& document_url, const std::string& body) {
        WebKitWebView* view = static_cast<WindowGtk&>(window).webview_gtk().native();
        const std::string value = "({document: " + Json(document_url).dump() + ", body: " + Json(body).dump() + "})";
        // Shared with the callback, which may come after a wait that gave up.
        struct Made {
            WebKitJavascriptResult* result = nullptr;
            bool done = false;
            ~Made() {
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                if (result != nullptr) webkit_javascript_result_unref(result);
                G_GNUC_END_IGNORE_DEPRECATIONS
            }
        };
        auto made = std::make_shared<Made>();
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        webkit_web_view_run_javascript(
            view, value.c_str(), nullptr,
            [](GObject* source, GAsyncResult* result, void* data) {
                const std::unique_ptr<std::shared_ptr<Made>> out(static_cast<std::shared_ptr<Made>*>(data));
                (*out)->result = webkit_web_view_run_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                (*out)->done = true;
            },
            new std::shared_ptr<Made>(made));
        if (!pump_until([&] { return made->done; }, std::chrono::seconds(20)) || made->result == nullptr) {
            ADD_FAILURE() << "the page made no value";
            return;
        }
        g_signal_emit_by_name(webkit_web_view_get_user_content_manager(view), "script-message-received::wrenholm",
                              made->result);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    void frame_window(Window&) {}
    bool frames_later() const {
        GdkScreen* screen = gdk_screen_get_default();
        return GDK_IS_X11_SCREEN(screen) && std::string(gdk_x11_screen_get_window_manager_name(screen)) != "unknown";
    }

    std::unique_ptr<Desktop> fresh_desktop() {
        auto desktop = std::make_unique<DesktopGtk>(testbed().loop, DesktopGtkOptions{});
        DesktopHooks hooks;
        hooks.serve_local = [](const std::string&) { return html_page("<p>fresh</p>"); };
        desktop->install_hooks(std::move(hooks));
        return desktop;
    }
};

}  // namespace
}  // namespace wrenholm::gtk_test

namespace wrenholm::contract {
using DesktopContractRigs = ::testing::Types<gtk_test::SimRig, gtk_test::GtkRig>;
}  // namespace wrenholm::contract

#include "contract/desktop_contract.h"
