// The companions in the real program: wrenholm-smoke-client with the test front end of
// tests/fixtures/smoke-companions, whose main page stays in the main window and plays the online front
// end's part (it saves a file, answers the widget's commands with the class and its roster, and opens
// the widget's side bar), and whose widget page takes a tour of its commands; or, for push-to-talk,
// with the shipped pages beside that main page (WRENHOLM_SMOKE_FRONT_END=voice): the widget's
// push-to-talk, or, with the other line stored, the main window goes to the test online front end,
// which owns the classroom tools, and the shipped float page drives them. As in the smoke test, what the test knows it learns from
// outside: the pages' console lines, the files the program writes, its windows on the X server, and the
// calls that reach a file manager on the private session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "gtk/fake_bus_service.h"
#include "program/child_process.h"
#include "program/program_fixture.h"
#include "program/x_windows.h"

namespace wrenholm::program_test {
namespace {

constexpr const char* kFileManagerInterface = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

class CompanionsProgram : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        environment_["WRENHOLM_SMOKE_FRONT_END"] = "companions";
    }

    ChildProcess* launch(const std::vector<std::string>& arguments = {}) {
        return ProgramTest::launch(WRENHOLM_SMOKE_CLIENT, arguments);
    }

    // The rest of a page's report of one step, "smoke <step> <rest>", waiting for it.
    static std::string step(ChildProcess& client, const std::string& name) {
        const std::string prefix = "smoke " + name + " ";
        const auto at = client.wait_for_line(console_line_starting(prefix), 0, deadline());
        if (!at) return "(no report of " + name + ")";
        return console_message(client.lines()[*at])->substr(prefix.size());
    }

    // SIGTERM ends the client as "quit" does.
    static void end(ChildProcess& client) {
        client.signal(SIGTERM);
        const auto status = client.wait(deadline());
        ASSERT_TRUE(status) << "the client did not end on SIGTERM\n" << report(client);
        EXPECT_EQ(describe_status(*status), "exit code 0") << report(client);
        ASSERT_TRUE(client.read_to_end(deadline()));
    }
};

std::optional<XWindowInfo> window_with_role(const std::vector<XWindowInfo>& windows, const std::string& role) {
    for (const auto& window : windows) {
        if (window.role == role) return window;
    }
    return std::nullopt;
}

std::string file_uri(const fs::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    return text;
}

// The page saves a blob whose fragment names the file: it lands in the user's download folder under
// that name, made safe and unique, the page shows its pill and then its toast, and the file manager
// on the session bus is asked to show it.
TEST_F(CompanionsProgram, ADownloadOfTheMainPageLandsWithItsNoticesAndIsShownInTheFileManager) {
    const fs::path downloads = root_.path() / "home" / "下载";
    fs::create_directories(downloads);
    environment_["XDG_DOWNLOAD_DIR"] = downloads.string();
    // The page names the file '报表 __NAME__ "一班" </script>.csv'; one of its safe name is there already.
    const std::string name = "报表 __NAME__ _一班_ __script_";
    std::ofstream(downloads / (name + ".csv")) << "an older file";

    gtk_test::FakeBusService manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                     kFileManagerInterface, nullptr, nullptr,
                                     environment_.at("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(manager.owns_name());

    ChildProcess* launched = launch();
    ASSERT_NE(launched, nullptr);
    ChildProcess& client = *launched;

    const std::string started = step(client, "download started");
    EXPECT_TRUE(started.starts_with("blob:wrenholm://localhost/")) << started << "\n" << report(client);
    EXPECT_TRUE(started.ends_with("#%E6%8A%A5%E8%A1%A8%20__NAME__%20%22%E4%B8%80%E7%8F%AD%22%20%3C%2Fscript%3E.csv"))
        << started;

    // The pill names the file as the page did; the toast gives the name it was saved under.
    const auto pill = client.wait_for_line(console_line_starting("smoke download-notice shown "), 0, deadline());
    ASSERT_TRUE(pill) << report(client);
    EXPECT_EQ(console_message(client.lines()[*pill]),
              "smoke download-notice shown {\"id\":\"__kwtDl__" + name + ".csv\",\"text\":\"正在下载 " + name +
                  ".csv…\",\"background\":\"rgb(31, 41, 55)\"}");
    const auto toast = client.wait_for_line(console_line_starting("smoke download-notice shown "), *pill + 1, deadline());
    ASSERT_TRUE(toast) << report(client);
    EXPECT_EQ(console_message(client.lines()[*toast]),
              "smoke download-notice shown {\"id\":\"\",\"text\":\"已保存到下载目录：" + name +
                  " (1).csv\",\"background\":\"rgb(22, 163, 74)\"}");
    // A picture with the toast, for a person to look at, once the page has painted it. The toast is gone
    // 5 s after it came, and a page on a loaded machine may paint no frame in that time: then there is
    // no picture, and the test goes on.
    const auto painted = client.wait_for_line(console_line_starting("smoke download-toast painted"), *toast,
                                              Clock::now() + std::chrono::seconds(5));
    if (painted) {
        screenshot("smoke-download-screenshot.png");
    } else {
        std::printf("no screenshot: the page painted no frame with the toast while it was shown\n");
    }

    const fs::path saved = downloads / (name + " (1).csv");
    EXPECT_EQ(read_file(saved), "名单,1\n");
    EXPECT_EQ(read_file(downloads / (name + ".csv")), "an older file");

    const auto calls = manager.wait_for_calls(1, deadline());
    ASSERT_EQ(calls.size(), 1u) << report(client);
    EXPECT_EQ(calls[0].method, "ShowItems");
    EXPECT_EQ(calls[0].parameters, "(['" + file_uri(saved) + "'], '')");

    end(client);
}

// Started by autostart, the client shows the widget alone. Brought forward by a later launch, the
// main window opens the widget's side bar, and the widget's commands answer: its modes size the
// window, a command reaches the main page and its feedback comes back, and what is not allowed is
// refused with the client's own texts.
TEST_F(CompanionsProgram, AfterAnAutostartTheWidgetIsShownAloneAndItsCommandsAnswer) {
    ChildProcess* launched = launch({"--autostart"});
    ASSERT_NE(launched, nullptr);
    ChildProcess& client = *launched;

    auto x = XConnection::open(display_);
    ASSERT_TRUE(x) << "cannot open the display " << display_;
    std::vector<XWindowInfo> windows;
    const auto widget_alone = [&] {
        windows = x->windows_of(client.pid());
        const auto mini = window_with_role(windows, "mini");
        const auto main = window_with_role(windows, "main");
        return mini && mini->viewable && main && !main->viewable;
    };
    ASSERT_TRUE(x->wait_until(widget_alone, deadline())) << report(client);
    for (const std::string page : {"/desktop-bootstrap.html", "/pet-widget.html"}) {
        EXPECT_TRUE(client.wait_for_line(load_line("load-finished", "wrenholm://localhost" + page), 0, deadline()))
            << page << "\n" << report(client);
    }
    EXPECT_EQ(step(client, "main"), "hidden");
    // Once the client answers a ping it has handled every event that came before it, the focus the
    // main window had for a moment at its start included: the widget is still shown alone.
    const auto main = window_with_role(windows, "main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(x->ping(main->id, deadline())) << report(client);
    EXPECT_TRUE(widget_alone()) << report(client);

    // A later launch brings the main window forward.
    {
        ChildProcess* again = ProgramTest::launch(WRENHOLM_SMOKE_CLIENT);
        ASSERT_NE(again, nullptr);
        const auto status = again->wait(deadline());
        ASSERT_TRUE(status) << "the later launch did not end\n" << report(*again);
        EXPECT_EQ(describe_status(*status), "exit code 0") << report(*again);
    }
    const auto main_shown = [&] {
        windows = x->windows_of(client.pid());
        const auto shown = window_with_role(windows, "main");
        return shown && shown->viewable;
    };
    ASSERT_TRUE(x->wait_until(main_shown, deadline())) << report(client);
    // It was sized and centred while it was hidden, before a window manager framed it: it comes forward
    // with its frame in the middle of the screen.
    std::string misplaced = "(not seen)";
    const auto main_placed = [&] {
        const auto shown = window_with_role(x->windows_of(client.pid()), "main");
        if (!shown) {
            misplaced = "(gone)";
            return false;
        }
        misplaced = framed_main_window_misplacement(x->screen_size(), shown->width, shown->height, shown->frame_x,
                                                    shown->frame_y, shown->frame_width, shown->frame_height);
        return misplaced.empty();
    };
    EXPECT_TRUE(x->wait_until(main_placed, deadline())) << "the main window is at " << misplaced;

    // The main page opens the side bar; the widget, told so, takes its tour.
    EXPECT_EQ(step(client, "main-sidebar"), "ok null");
    EXPECT_EQ(step(client, "widget-expand"), "called");
    EXPECT_EQ(step(client, "widget-sidebar-size"), "is 280x1080");
    EXPECT_EQ(step(client, "main-compact"), "refused 浮窗调用来源无效");
    EXPECT_EQ(step(client, "widget-confirmation"), "ok null");
    EXPECT_EQ(step(client, "widget-confirmation-size"), "is 300x360");
    EXPECT_EQ(step(client, "widget-command"), "ok null");
    EXPECT_EQ(step(client, "main-command"), R"(got {"sessionId":"smoke-1","type":"voice-start"})");
    EXPECT_EQ(step(client, "main-feedback"), "ok null");
    EXPECT_EQ(step(client, "widget-feedback"), R"(got {"echo":"voice-start","sessionId":"smoke-1"})");
    EXPECT_EQ(step(client, "widget-bad-mode"), "refused 浮窗模式无效");
    EXPECT_EQ(step(client, "widget-bad-command"), "refused 浮窗指令无效");
    EXPECT_EQ(step(client, "widget-compact"), "ok null");
    EXPECT_EQ(step(client, "widget-compact-size"), "is 100x100");
    ASSERT_EQ(step(client, "widget-tour"), "done") << report(client);

    // The compact widget stays on screen beside the main window.
    const auto settled = [&] {
        windows = x->windows_of(client.pid());
        const auto mini = window_with_role(windows, "mini");
        return mini && mini->viewable && mini->width == 100 && mini->height == 100 && main_shown();
    };
    EXPECT_TRUE(x->wait_until(settled, deadline())) << report(client);
    screenshot("smoke-widget-screenshot.png");

    end(client);
}

// The shipped widget page's push-to-talk, as a user works it: a click on the widget opens the side bar,
// which asks the main page for the class and its roster; the push-to-talk button, held with the X
// server's pointer, records from WebKit's made-up microphone; released, the recording goes to the
// client with the roster, the client runs the recogniser of its build setting (the stand-in), and the
// page shows the answer and tells the main page how the exchange ended.
TEST_F(CompanionsProgram, PushToTalkRecordsSendsTheRecordingAndShowsTheRecognisersAnswer) {
    const std::string recognizer(build_settings::speech_recognizer);
    ASSERT_TRUE(fs::exists(recognizer)) << "no recogniser at the build setting's path " << recognizer;
    environment_["WRENHOLM_SMOKE_FRONT_END"] = "voice";
    environment_["WRENHOLM_MOCK_CAPTURE_DEVICES"] = "1";
    environment_.erase("WRENHOLM_SPEECH_RECOGNIZER");

    const struct {
        const char* standin_mode;  // empty: as installed
        std::string shown;         // the status line's last text, with its kind
        std::string ending;        // the widget's last command to the main page, after the session id
    } cases[] = {
        // The stand-in's own answer: no simplified-Chinese recogniser here.
        {"", "error 本机没有安装中文（简体）语音识别程序，暂时无法使用语音记分", R"(","type":"voice-cancel"})"},
        // A recogniser that heard the roster's first name: the text goes on to the main page.
        {"canned", "plain 识别到：张小明加两分", R"(","text":"张小明加两分","type":"voice-result"})"},
    };
    auto x = XConnection::open(display_);
    ASSERT_TRUE(x) << "cannot open the display " << display_;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("stand-in mode \"") + c.standin_mode + "\"");
        if (*c.standin_mode != '\0') {
            environment_["WRENHOLM_SPEECH_STANDIN_MODE"] = c.standin_mode;
        } else {
            environment_.erase("WRENHOLM_SPEECH_STANDIN_MODE");
        }
        ChildProcess* launched = launch({"--autostart"});
        ASSERT_NE(launched, nullptr);
        ChildProcess& client = *launched;

        // The widget alone, compact, with its page ready for a click.
        std::optional<XWindowInfo> mini;
        const auto widget_is = [&](int width) {
            mini = window_with_role(x->windows_of(client.pid()), "mini");
            return mini && mini->viewable && (width == 0 || mini->width == width);
        };
        ASSERT_TRUE(x->wait_until([&] { return widget_is(100); }, deadline())) << report(client);
        // The page takes a click once its script has laid its handlers on the picture: WebKit reports the
        // page's load finished before that script has run (its imports, which the client serves, may still
        // be on their way), and a press that reaches the page in between does nothing.
        ASSERT_EQ(step(client, "widget-page"), "ready") << report(client);

        // The side bar's class comes from the main page, which an autostart loads hidden beside the widget
        // and, on a loaded machine, seconds after it: a request made before the page is in place has nobody
        // to answer it. The page reports itself hidden once it takes the widget's requests.
        ASSERT_EQ(step(client, "main"), "hidden") << report(client);

        // A click opens the side bar, which names the class the main page sent.
        const auto centre = x->centre_of(mini->id);
        ASSERT_TRUE(centre && x->click(centre->first, centre->second, 1)) << "cannot click the widget";
        const auto named = client.wait_for_line(console_line_starting("smoke widget-class "), 0, deadline());
        ASSERT_TRUE(named) << report(client);
        EXPECT_EQ(*console_message(client.lines()[*named]), "smoke widget-class named 三年级（2）班");
        // Where the button is once the class is shown, in the side bar's final size.
        ASSERT_TRUE(x->wait_until([&] { return widget_is(280); }, deadline())) << report(client);
        const std::string size = " in " + std::to_string(mini->width) + "x" + std::to_string(mini->height);
        const auto talk_line = client.wait_for_line(
            [&](const std::string& line) {
                const auto message = console_message(line);
                return message && message->starts_with("smoke widget-talk at ") && message->ends_with(size);
            },
            *named, deadline());
        ASSERT_TRUE(talk_line) << "no push-to-talk button laid out at" << size << "\n" << report(client);
        int talk_x = 0;
        int talk_y = 0;
        ASSERT_EQ(std::sscanf(console_message(client.lines()[*talk_line])->c_str(), "smoke widget-talk at %d %d",
                              &talk_x, &talk_y),
                  2);
        const auto origin = x->origin_of(mini->id);
        ASSERT_TRUE(origin);

        // Held while the microphone opens and until the take is long enough (a quarter of a second is
        // the shortest), then released.
        ASSERT_TRUE(x->press_button(origin->first + talk_x, origin->second + talk_y, 1));
        const std::string microphone = step(client, "widget-microphone");
        const std::string take = microphone.starts_with("open ") ? step(client, "widget-take") : "(not started)";
        ASSERT_TRUE(x->release_button(1));
        EXPECT_TRUE(microphone.starts_with("open ")) << microphone << "\n" << report(client);
        EXPECT_TRUE(take.starts_with("long-enough ")) << take << "\n" << report(client);

        // The exchange ends with the answer, or early with an error of its own.
        const auto shown = client.wait_for_line(
            [&](const std::string& line) {
                const auto message = console_message(line);
                return message && (message->starts_with("smoke widget-message " + c.shown) ||
                                   message->starts_with("smoke widget-message error "));
            },
            0, deadline());
        std::vector<std::string> messages;
        for (const auto& line : client.lines()) {
            const auto message = console_message(line);
            if (message && message->starts_with("smoke widget-message ")) {
                messages.push_back(message->substr(std::string_view("smoke widget-message ").size()));
            }
        }
        EXPECT_TRUE(shown) << report(client);
        EXPECT_EQ(messages, (std::vector<std::string>{"plain 正在听…", "plain 正在识别…", c.shown}));

        // The main page heard the exchange begin and end under one session.
        constexpr std::string_view kSessionPrefix = R"(smoke main-command got {"sessionId":")";
        constexpr std::string_view kStartEnd = R"(","type":"voice-start"})";
        const auto start = client.wait_for_line(
            [&](const std::string& line) {
                const auto message = console_message(line);
                return message && message->starts_with(kSessionPrefix) && message->ends_with(kStartEnd);
            },
            0, deadline());
        ASSERT_TRUE(start) << report(client);
        const std::string started = *console_message(client.lines()[*start]);
        const std::string session =
            started.substr(kSessionPrefix.size(), started.size() - kSessionPrefix.size() - kStartEnd.size());
        const auto ending = client.wait_for_line(console_line_starting("smoke main-command "), *start + 1, deadline());
        ASSERT_TRUE(ending) << report(client);
        EXPECT_EQ(*console_message(client.lines()[*ending]), std::string(kSessionPrefix) + session + c.ending);

        if (*c.standin_mode == '\0') screenshot("smoke-voice-screenshot.png");
        end(client);
    }
}

// A user drags the compact widget with the mouse, and the window manager moves it from there; then one
// click on it opens its side bar, as on a widget never dragged. The release that ended the move went to
// the window manager that ran it, not to the page.
TEST_F(CompanionsProgram, OneClickAfterADragOpensTheWidgetsSideBar) {
    auto x = XConnection::open(display_);
    ASSERT_TRUE(x) << "cannot open the display " << display_;
    // Without one GTK runs the move itself, and under Xvfb the window gets no pointer event after that.
    if (!x->window_manager_runs()) GTEST_SKIP() << "no window manager moves windows here";
    environment_["WRENHOLM_SMOKE_FRONT_END"] = "voice";
    ChildProcess* launched = launch({"--autostart"});
    ASSERT_NE(launched, nullptr);
    ChildProcess& client = *launched;

    std::vector<XWindowInfo> windows;
    std::optional<XWindowInfo> mini;
    const auto widget_is = [&](int width) {
        windows = x->windows_of(client.pid());
        mini = window_with_role(windows, "mini");
        return mini && mini->viewable && mini->width == width;
    };
    ASSERT_TRUE(x->wait_until([&] { return widget_is(100); }, deadline())) << report(client);
    // The page starts a drag only once its script has run, which may be after WebKit reports its load finished.
    ASSERT_EQ(step(client, "widget-page"), "ready") << report(client);
    const auto start = x->origin_of(mini->id);
    const auto grip = x->centre_of(mini->id);
    ASSERT_TRUE(start && grip);

    // Pressed, then moved up and to the left a few pixels at a time, as a hand moves. The page hands the
    // drag to the client once the pointer has gone past its threshold, and the window follows the pointer
    // once the window system has taken the move over: each step waits a moment for the window to follow.
    // Until it does, the hand goes no further than a few steps and jiggles there, button held: a page
    // that takes the press late (a loaded machine) starts the move late, and a window manager moves the
    // window only with the pointer's moves after that, so a hand already at the screen's edge would
    // carry it nowhere.
    constexpr int kDistance = 200;
    constexpr int kStepsBeforeItFollows = 8;
    ASSERT_TRUE(x->press_button(grip->first, grip->second, 1));
    std::pair<int, int> at = *start;
    const auto until = deadline();
    int reach = 0;
    for (bool back = false; at.first > start->first - kDistance && (reach + 1) * 4 < grip->first && Clock::now() < until;) {
        int step = reach;
        if (at != *start || reach < kStepsBeforeItFollows) {
            step = ++reach;
        } else {
            back = !back;
            step = back ? reach - 1 : reach;
        }
        ASSERT_TRUE(x->move_pointer(grip->first - 4 * step, grip->second - 3 * step));
        const auto before = at;
        x->wait_until(
            [&] {
                const auto now = x->origin_of(mini->id);
                if (now) at = *now;
                return at != before;
            },
            std::min(until, Clock::now() + std::chrono::milliseconds(50)));
    }
    ASSERT_TRUE(x->release_button(1));
    ASSERT_LE(at.first, start->first - kDistance) << "the widget did not follow the pointer\n" << report(client);
    // A hand clicks again only after the move has ended: the window manager lets the pointer go once it
    // has seen the release, and a press before that would be its, not the page's.
    ASSERT_TRUE(x->wait_until_pointer_is_free(deadline())) << "the window manager kept the pointer";

    // One click where the widget is now.
    const auto centre = x->centre_of(mini->id);
    ASSERT_TRUE(centre && x->click(centre->first, centre->second, 1)) << "cannot click the widget";
    EXPECT_TRUE(x->wait_until([&] { return widget_is(280); }, deadline()))
        << "no side bar after one click; the widget is " << (mini ? geometry_text(*mini) : "gone") << "\n"
        << report(client);
    const auto main = window_with_role(windows, "main");
    EXPECT_TRUE(main && !main->viewable) << "a click on the widget is not a double click";

    end(client);
}

// With a line other than the default stored, the bootstrap page enters it and the main window shows
// the test's online front end, which owns the classroom tools and opens the shipped float page. The
// float is a frameless window that stays on top, outside the taskbar; the main page gets its pulses and
// acknowledges them. A user's clicks drive the float: its timer button sends an operation that reaches
// the main page, whose new snapshot the float then shows; its draw tab resizes the window; its close
// button hides the float and tells the main page. What the client does not take is refused with its own
// texts.
TEST_F(CompanionsProgram, TheClassroomToolsFloatOpensPulsesTakesCommandsAndCloses) {
    environment_["WRENHOLM_SMOKE_FRONT_END"] = "voice";
    fs::create_directories(data_dir_);
    std::ofstream(data_dir_ / "client-line.txt") << "cloudflare";
    ChildProcess* launched = launch();
    ASSERT_NE(launched, nullptr);
    ChildProcess& client = *launched;

    ASSERT_EQ(step(client, "owner"), "origin https://" + std::string(build_settings::main_host)) << report(client);
    ASSERT_EQ(step(client, "owner-open"), "ok null") << report(client);

    auto x = XConnection::open(display_);
    ASSERT_TRUE(x) << "cannot open the display " << display_;
    std::optional<XWindowInfo> float_window;
    const auto float_is = [&](bool viewable, const std::string& size) {
        return [&, viewable, size] {
            float_window = window_with_role(x->windows_of(client.pid()), "classroom-tools");
            return float_window && float_window->viewable == viewable &&
                   (size.empty() || std::to_string(float_window->width) + "x" + std::to_string(float_window->height) == size);
        };
    };
    // A timer that is not running: the standard timer size.
    ASSERT_TRUE(x->wait_until(float_is(true, "320x400"), deadline()))
        << (float_window ? geometry_text(*float_window) : "no float window") << "\n" << report(client);
    EXPECT_EQ(float_window->title, "萤石课苑 · 课堂工具");
    EXPECT_TRUE(float_window->has_state("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(float_window->has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_EQ(float_window->decorated, std::optional<bool>(false));

    // Pulses come one at a time, each after the last one's acknowledgement: ids rise from 1 within the
    // opening's generation.
    std::size_t from = 0;
    std::string generation;
    for (const std::string id : {"1", "2", "3"}) {
        const std::string prefix = "smoke owner-pulse got ";
        const auto seen = client.wait_for_line(console_line_starting(prefix), from, deadline());
        ASSERT_TRUE(seen) << "no pulse " << id << "\n" << report(client);
        const std::string pulse = console_message(client.lines()[*seen])->substr(prefix.size());
        if (generation.empty()) generation = pulse.substr(0, pulse.find(' '));
        EXPECT_EQ(pulse, generation + " " + id) << report(client);
        from = *seen + 1;
    }
    EXPECT_FALSE(generation.empty());
    EXPECT_EQ(generation.find_first_not_of("0123456789"), std::string::npos) << generation;

    // The line index at which the float page shows the view, waiting for it.
    const auto shows = [&](const std::string& view) {
        return client.wait_for_line(
            [&](const std::string& line) { return console_message(line) == "smoke float-view shows " + view; }, 0,
            deadline());
    };
    // A click, with the X server's pointer, on the centre of one of the page's controls as laid out
    // after line `after` in the float's current size; the button is held down for `hold` by the server's
    // clock, as a hand holds it for a moment.
    const auto click_control = [&](const std::string& name, std::size_t after,
                                   std::chrono::milliseconds hold = std::chrono::milliseconds{0}) {
        const std::string prefix = "smoke float-control " + name + " at ";
        const std::string size = " in " + std::to_string(float_window->width) + "x" + std::to_string(float_window->height);
        const auto placed = client.wait_for_line(
            [&](const std::string& line) {
                const auto message = console_message(line);
                return message && message->starts_with(prefix) && message->ends_with(size);
            },
            after, deadline());
        int left = 0;
        int top = 0;
        const auto origin = x->origin_of(float_window->id);
        if (!placed || !origin ||
            std::sscanf(console_message(client.lines()[*placed])->substr(prefix.size()).c_str(), "%d %d", &left,
                        &top) != 2) {
            return false;
        }
        if (hold.count() == 0) return x->click(origin->first + left, origin->second + top, 1);
        const unsigned long pressed = x->server_time();
        if (!x->press_button(origin->first + left, origin->second + top, 1)) return false;
        const bool held = x->wait_for_server_time_after(pressed + static_cast<unsigned long>(hold.count()), deadline());
        return x->release_button(1) && held;
    };
    const auto owner_heard = [&](const std::string& operation) {
        return client.wait_for_line(
            [&](const std::string& line) { return console_message(line) == "smoke owner-command got " + operation; }, 0,
            deadline());
    };

    // The float shows the owner's snapshot; its timer button starts the owner's timer, and the float
    // shows the owner's new snapshot. The click is held over the page's redraws (its clock every 200 ms,
    // its snapshot every 500 ms), as a slow hand holds it: it still counts.
    const auto stopped = shows("三年级二班 timer 05:00 开始");
    ASSERT_TRUE(stopped) << report(client);
    ASSERT_TRUE(click_control("toggle", *stopped, std::chrono::milliseconds{600}))
        << "cannot click the timer button\n" << report(client);
    EXPECT_TRUE(owner_heard(R"({"type":"timerToggle","scope":"三年级二班"})")) << report(client);
    EXPECT_EQ(step(client, "owner-publish"), "ok null");
    const auto running = shows("三年级二班 timer 05:00 暂停");
    EXPECT_TRUE(running) << report(client);

    // An operation the page's own members go with reaches the owner as it was sent; what the client does
    // not take is refused with its own texts.
    EXPECT_EQ(step(client, "float-forward"), "ok null");
    EXPECT_TRUE(owner_heard(R"({"type":"drawReset","scope":"三年级二班","note":"a\"b\\c</script>"})"))
        << report(client);
    EXPECT_EQ(step(client, "float-bad-type"), "refused 未知课堂工具操作");
    EXPECT_EQ(step(client, "float-bad-scope"), "refused 课堂浮窗状态已过期");
    EXPECT_EQ(step(client, "float-show-main"), "refused Command classroom_tools_show_main not allowed by ACL");
    ASSERT_EQ(step(client, "float-tour"), "done") << report(client);

    // The draw tab, with ten names to draw at a go: the large draw size.
    ASSERT_TRUE(click_control("draw-tab", running.value_or(0))) << "cannot click the draw tab\n" << report(client);
    EXPECT_TRUE(shows("三年级二班 draw 本轮还剩 30 / 30 人")) << report(client);
    EXPECT_TRUE(x->wait_until(float_is(true, "420x528"), deadline()))
        << (float_window ? geometry_text(*float_window) : "no float window") << "\n" << report(client);

    // The float's close button hides it, it stays for the next opening, and the owner hears of it; with
    // the float closed there is nothing to publish to.
    ASSERT_TRUE(click_control("close", 0)) << "cannot click the close button\n" << report(client);
    EXPECT_TRUE(x->wait_until(float_is(false, ""), deadline())) << report(client);
    EXPECT_EQ(step(client, "owner-closed"), "called");
    EXPECT_EQ(step(client, "owner-publish-closed"), "refused 课堂浮窗已关闭");
    const auto main = window_with_role(x->windows_of(client.pid()), "main");
    EXPECT_TRUE(main && main->viewable);

    end(client);
}

}  // namespace
}  // namespace wrenholm::program_test
