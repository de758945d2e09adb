// The desktop contract suite (contract/desktop_contract.h) against the simulated desktop and the GTK one.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "gtk/gtk_testbed.h"
#include "platform/gtk/desktop_gtk.h"
#include "platform/gtk/page_transport.h"
#include "platform/gtk/window_gtk.h"
#include "platform/sim/platform_sim.h"

namespace wrenholm::gtk_test {
namespace {

// The simulated desktop: its loop runs posted work until nothing is left, and its virtual clock moves
// on in steps of 100 ms (for 20 s at most) until the condition holds.
struct SimRig {
    static constexpr const char* kName = "Sim";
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
    // A desktop of its own, which has not let any hidden page go yet.
    std::unique_ptr<Desktop> fresh_desktop() {
        auto desktop = std::make_unique<DesktopSim>(sim.loop, sim.recorder, true);
        DesktopHooks hooks;
        hooks.serve_local = [](const std::string&) { return LocalResponse{200, "text/html", "<p>fresh</p>", std::nullopt}; };
        desktop->install_hooks(std::move(hooks));
        return desktop;
    }
};

// The GTK desktop on the test program's X server.
struct GtkRig {
    static constexpr const char* kName = "Gtk";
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
