#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/desktop.h"
#include "platform/gtk/desktop_gtk.h"
#include "platform/gtk/event_loop_gtk.h"

namespace wrenholm::gtk_test {

// What the desktop's hooks saw, and the pages they serve. One desktop serves the whole test program,
// since hooks are installed once; tests use window labels of their own.
struct Testbed {
    EventLoopGtk loop;
    std::unique_ptr<DesktopGtk> desktop;
    std::map<std::string, LocalResponse> pages;  // by request path, e.g. "/test.html"
    std::vector<std::string> served_paths;
    std::vector<IpcMessage> messages;
    // Called for each message after it is recorded, when a test sets it.
    std::function<void(const IpcMessage&)> on_message;
    std::vector<std::string> menu_events;
    std::vector<std::string> bridge_scripts;  // as the hooks hold them
    // The application's log as the desktop wrote it (any thread writes; read under the lock).
    std::mutex log_lock;
    std::vector<std::string> log_lines;
    std::filesystem::path work_dir;  // a fresh folder under the build tree for this run

    // Messages from one window, in arrival order.
    [[nodiscard]] std::vector<IpcMessage> messages_from(const std::string& label) const;
};

Testbed& testbed();

// Iterates the default main context until done() holds or the deadline passes; false on timeout.
// Every wait in these tests goes through here: no test sleeps for a fixed time.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(60));
// Iterates until nothing is pending right now (events already queued get handled).
void pump_pending();

// A page of the local origin: the given body inside a document that fills the window with #3366cc.
LocalResponse html_page(const std::string& body);

// Waits for the first message from a window whose body starts with the prefix; empty on timeout.
std::string wait_for_message(const std::string& label, const std::string& prefix);

// A window spec for a small test window on the local origin.
WindowSpec test_window(const std::string& label, const std::string& path);

// Tests that open windows: every window a test opens is closed after it, whatever the test left.
class WindowsTest : public ::testing::Test {
protected:
    void TearDown() override;
    // Opens the window and remembers it for the clean-up; null (and a test failure) when it cannot.
    std::shared_ptr<Window> open(WindowSpec spec);

    std::vector<std::string> labels_;
};

}  // namespace wrenholm::gtk_test
