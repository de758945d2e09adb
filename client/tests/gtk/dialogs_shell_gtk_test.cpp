/*
 * Tests the GTK error boxes and the shell opener on the shared testbed's real GTK loop. Error-box
 * tests find the visible message dialog among the toplevels, read its title, text, type, buttons
 * and parent, and press OK from a timer posted on the testbed loop. That timer is needed because a
 * blocking box runs its own modal loop inside that loop. The shell tests install a desktop entry
 * and a default-application list in the testbed's work directory, so that opening a URL or a
 * folder runs a script that writes its argument to a file the test waits for. The file-manager
 * case stands up a fake bus service and checks the one call it receives.
 */
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "gtk/fake_bus_service.h"
#include "gtk/gtk_testbed.h"
#include "platform/gtk/dialogs_gtk.h"
#include "platform/gtk/shell_open_gtk.h"

namespace wrenholm::gtk_test {
namespace {

// The defaults of message_type (-1) and has_parent (true) make a box that was never read fail the
// tests' checks rather than pass them.
struct BoxSeen {
    std::string title;
    std::string text;
    int message_type = -1;
    int buttons = 0;
    bool has_parent = true;
};

// Returns the last visible message dialog in the toplevel list, or null. The list's windows are
// not referenced, so the pointer holds only while that dialog lives.
GtkWidget* find_error_box() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = toplevels; l != nullptr; l = l->next) {
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
    }
    g_list_free(toplevels);
    return found;
}

BoxSeen describe(GtkWidget* box) {
    BoxSeen seen;
    seen.title = gtk_window_get_title(GTK_WINDOW(box));
    gchar* text = nullptr;
    GtkMessageType type{};
    g_object_get(box, "text", &text, "message-type", &type, nullptr);
    seen.text = text != nullptr ? text : "";
    g_free(text);
    seen.message_type = type;
    for (GtkResponseType response : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE, GTK_RESPONSE_YES,
                                     GTK_RESPONSE_NO, GTK_RESPONSE_APPLY}) {
        if (gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response) != nullptr) {
            // OK adds 1 and each other listed response adds 100, so OK alone gives 1 and OK plus
            // Cancel gives 101.
            seen.buttons += response == GTK_RESPONSE_OK ? 1 : 100;
        }
    }
    seen.has_parent = gtk_window_get_transient_for(GTK_WINDOW(box)) != nullptr;
    return seen;
}

// Presses OK on the error box as soon as it shows, from inside whatever loop is running.
void answer_box_when_shown(BoxSeen& seen, bool& answered) {
    // Reposts itself every 10 ms until a box shows. The caller must keep seen and answered alive
    // until then.
    testbed().loop.post_after(std::chrono::milliseconds(10), [&seen, &answered] {
        if (GtkWidget* box = find_error_box()) {
            seen = describe(box);
            answered = true;
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        } else {
            answer_box_when_shown(seen, answered);
        }
    });
}

TEST(DialogsGtk, ABlockingErrorBoxReturnsOnceOkIsPressed) {
    DialogsGtk dialogs(testbed().loop);
    BoxSeen seen;
    bool answered = false;
    answer_box_when_shown(seen, answered);
    // This call blocks in the box's modal loop, and the timer posted above fires inside it and
    // presses OK, which lets it return.
    dialogs.show_error_blocking("客户端启动失败", "无法载入内置资源，请重新安装客户端。\nreason");
    EXPECT_TRUE(answered);
    EXPECT_EQ(seen.title, "客户端启动失败");
    EXPECT_EQ(seen.text, "无法载入内置资源，请重新安装客户端。\nreason");
    EXPECT_EQ(seen.message_type, GTK_MESSAGE_ERROR);
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_FALSE(seen.has_parent);
    pump_pending();
    EXPECT_EQ(find_error_box(), nullptr);
}

TEST(DialogsGtk, AnotherThreadWaitsForTheBoxTheLoopShows) {
    DialogsGtk dialogs(testbed().loop);
    BoxSeen seen;
    bool answered = false;
    std::atomic<bool> returned = false;
    bool returned_before_answer = false;
    // The box runs its modal loop inside the loop thread's own iteration, so the answer must come from
    // within that loop (a timer), not from this test's pumping.
    testbed().loop.post_after(std::chrono::milliseconds(1), [&] { returned_before_answer = returned; });
    answer_box_when_shown(seen, answered);
    // The worker blocks while this thread pumps the loop that shows the box. The 1 ms timer reads
    // returned before the 10 ms answer, proving the worker was still waiting then.
    std::thread worker([&] {
        dialogs.show_error_blocking("title", "from a worker");
        returned = true;
    });
    ASSERT_TRUE(pump_until([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(returned_before_answer);
    EXPECT_EQ(seen.text, "from a worker");
}

TEST(DialogsGtk, ANonBlockingErrorBoxReturnsAtOnceAndGoesOnOk) {
    DialogsGtk dialogs(testbed().loop);
    // The box is already visible when show_error returns, so it is found without pumping.
    dialogs.show_error("无法打开下载", "无法打开系统浏览器（-1）。");
    GtkWidget* box = find_error_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(describe(box).text, "无法打开系统浏览器（-1）。");
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    EXPECT_TRUE(pump_until([] { return find_error_box() == nullptr; }));
}

// A desktop entry whose program writes its one argument into a file: what a URL handler receives.
class ShellOpenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto data = testbed().work_dir / "data";
        const auto bin = testbed().work_dir / "bin";
        std::filesystem::create_directories(data / "applications");
        std::filesystem::create_directories(bin);
        const auto script = bin / "record-argument";
        // The script writes to opened.part and then renames it, so wait_for_received never reads a
        // half-written file.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (testbed().work_dir / "opened.part").string()
                              << "\" && mv \"" << (testbed().work_dir / "opened.part").string() << "\" \""
                              << received_path().string() << "\"\n";
        chmod(script.c_str(), 0755);
        // %u passes the URL or folder as one argument, and mimeapps.list makes this entry the
        // default for the test scheme and for folders.
        std::ofstream(data / "applications" / "wrenholm-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << script.string()
            << " %u\nMimeType=x-scheme-handler/wrenholmtest;inode/directory;\nNoDisplay=true\n";
        std::ofstream(testbed().work_dir / "config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/wrenholmtest=wrenholm-test-opener.desktop\n"
               "inode/directory=wrenholm-test-opener.desktop\n";
    }

    static std::filesystem::path received_path() { return testbed().work_dir / "opened.txt"; }

    // Removes the previous case's file, so a case sees only what its own open produced.
    void SetUp() override { std::filesystem::remove(received_path()); }

    static std::string wait_for_received() {
        // On timeout, "<nothing>" is returned, so the comparison that follows fails and shows it.
        if (!pump_until([] { return std::filesystem::exists(received_path()); })) return "<nothing>";
        std::ifstream in(received_path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(ShellOpenTest, OpensAUrlWithTheDefaultHandlerUnchanged) {
    // Confirms the handler is registered first, so a setup failure is not reported as a fault of
    // the opener.
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme("wrenholmtest");
    ASSERT_NE(handler, nullptr);
    g_object_unref(handler);
    // Characters a shell would act on arrive as they are.
    const std::string url = "wrenholmtest://pan.example/s/1aB-c_9?pwd=x;y&q=$(id)`id`'\"|<>#frag%20ment";
    ShellOpenGtk shell;
    ASSERT_TRUE(shell.open_uri(url).has_value());
    EXPECT_EQ(wait_for_received(), url);
}

TEST_F(ShellOpenTest, AUrlNoProgramHandlesIsAnError) {
    ShellOpenGtk shell;
    auto opened = shell.open_uri("nohandler-wrenholm://x");
    ASSERT_FALSE(opened.has_value());
    // rfind at position 0 tests a prefix: the message starts with "cannot open", the URL and ": ".
    EXPECT_EQ(opened.error().message.rfind("cannot open nohandler-wrenholm://x: ", 0), 0u) << opened.error().message;
}

TEST_F(ShellOpenTest, RevealsAFileThroughTheFileManagerOrOpensItsFolder) {
    // The space and non-ASCII characters check that the file's URI and folder path are passed
    // unaltered.
    const auto file = testbed().work_dir / "downloads folder" / "安装 包.exe";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "MZ";
    ShellOpenGtk shell;
    {
        // While the fake service owns the FileManager1 name, exactly one ShowItems call carries
        // the file's URI and an empty second argument. Leaving the scope releases the name before
        // the fallback case.
        FakeBusService manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerInterface,
                               nullptr);
        ASSERT_TRUE(manager.owns_name());
        ASSERT_TRUE(shell.reveal_file(file).has_value());
        const auto calls = manager.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, "ShowItems");
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        EXPECT_EQ(calls[0].parameters, "(['" + std::string(uri) + "'], '')");
        g_free(uri);
    }
    // No file manager on the bus: the folder opens with the default program for folders.
    auto revealed = shell.reveal_file(file);
    ASSERT_TRUE(revealed.has_value()) << revealed.error().message;
    // GIO hands a local folder to the program as a path.
    EXPECT_EQ(wait_for_received(), file.parent_path().string());
}

}  // namespace
}  // namespace wrenholm::gtk_test
