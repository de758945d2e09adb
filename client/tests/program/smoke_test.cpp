// The program from start to end, as a user starts it: wrenholm-smoke-client (the real program with the
// test front end of tests/fixtures/smoke-frontend) in a home and XDG folders of its own, on a display
// (its own Xvfb when DISPLAY is unset) and a private session bus. What the test knows it learns from
// outside: the load trace and the pages' console lines (WRENHOLM_REPORT_LOAD=1; WebKitGTK 2.50 writes
// the console lines on standard error, whatever its setting's name says, so the test reads both
// streams as one), the files the program writes, its windows on the X server, its exit codes.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "build_settings.h"
#include "program/child_process.h"
#include "program/x_windows.h"

namespace wrenholm::program_test {
namespace {

namespace fs = std::filesystem;

// Generous: the sanitizer build on a loaded two-core machine starts WebKit slowly. Every wait ends as
// soon as its event arrives.
constexpr std::chrono::seconds kEventTimeout{120};

constexpr const char* kMainTitle = "萤石课苑";
constexpr const char* kPickerTitle = "选择悬浮窗图片";

Clock::time_point deadline() { return Clock::now() + kEventTimeout; }

std::string bootstrap_url() { return "wrenholm://localhost/desktop-bootstrap.html"; }

// The online front end of the default line, "edgeone": the maker's app host.
std::string app_url() {
    return "https://" + std::string(build_settings::app_host) + "/?clientVersion=" +
           std::string(build_settings::package_version);
}

// "load-started <url> <ns>" and its kin, exactly as the start-up measurement parses them.
std::function<bool(const std::string&)> load_line(const std::string& event, const std::string& url) {
    return [prefix = event + " " + url + " "](const std::string& line) {
        if (line.rfind(prefix, 0) != 0 || line.size() == prefix.size()) return false;
        return line.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    };
}

// The message of a page's console.log line as WebKitGTK writes it:
// "<script>:<line>:<column>: CONSOLE LOG <message>".
std::optional<std::string> console_message(const std::string& line) {
    constexpr std::string_view marker = "CONSOLE LOG ";
    const auto at = line.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return line.substr(at + marker.size());
}

std::function<bool(const std::string&)> console_line_starting(const std::string& prefix) {
    return [prefix](const std::string& line) {
        const auto message = console_message(line);
        return message && message->starts_with(prefix);
    };
}

// The bootstrap page's report of one step ("smoke <step> ..."), or of its failure to go on: the page
// stops at a missing bridge or a failed call ("smoke bridge ...", "smoke failed ...").
std::function<bool(const std::string&)> page_step(const std::string& step) {
    return [step](const std::string& line) {
        const auto message = console_message(line);
        return message && (message->starts_with("smoke " + step + " ") || message->starts_with("smoke bridge ") ||
                           message->starts_with("smoke failed "));
    };
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string tail(const fs::path& file, std::size_t bytes = 4000) {
    const std::string text = read_file(file);
    return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "  " + line + "\n";
    return text;
}

// A fresh folder under /tmp (short, so that the single-instance socket's path fits), removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/wrenholm-smoke-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class ProgramSmoke : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty()) << "cannot make a temporary folder";
        environment_ = current_environment();
        // The program's trace clock starts at its main() here, not at a launcher's reading.
        environment_.erase("WRENHOLM_T0_NS");
        environment_["WRENHOLM_REPORT_LOAD"] = "1";
        // No accessibility bridge: it would look for its own bus at start-up.
        environment_["NO_AT_BRIDGE"] = "1";

        const fs::path home = root_.path() / "home";
        for (const char* folder : {"", ".config", ".local/share", ".cache", ".local/state"}) {
            fs::create_directories(home / folder);
        }
        const fs::path runtime = root_.path() / "runtime";
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        environment_["HOME"] = home.string();
        environment_["XDG_CONFIG_HOME"] = (home / ".config").string();
        environment_["XDG_DATA_HOME"] = (home / ".local/share").string();
        environment_["XDG_CACHE_HOME"] = (home / ".cache").string();
        environment_["XDG_STATE_HOME"] = (home / ".local/state").string();
        environment_["XDG_RUNTIME_DIR"] = runtime.string();
        data_dir_ = home / ".local/share/cn.quorvane.wrenholm";

        start_display();
        start_session_bus();
    }

    void TearDown() override {
        // The programs first (their destructors kill what is left), then the bus and the display.
        clients_.clear();
        bus_.reset();
        xvfb_.reset();
    }

    // Xvfb chooses a free display number and writes it to -displayfd once it accepts clients.
    void start_display() {
        if (const auto it = environment_.find("DISPLAY"); it != environment_.end() && !it->second.empty()) {
            display_ = it->second;
            return;
        }
        std::string error;
        xvfb_ = ChildProcess::start({"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                                    environment_, root_.path() / "xvfb.log", error);
        ASSERT_TRUE(xvfb_) << error;
        const auto number = xvfb_->wait_for_line([](const std::string& line) { return !line.empty(); }, 0, deadline());
        ASSERT_TRUE(number) << "Xvfb did not start:\n" << tail(root_.path() / "xvfb.log");
        display_ = ":" + xvfb_->lines()[*number];
        environment_["DISPLAY"] = display_;
    }

    // A private session bus that starts no services: the tray and WebKit find a bus, as on a desktop,
    // and nothing of the developer's own session is touched.
    void start_session_bus() {
        const fs::path config = root_.path() / "session-bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                 "<auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        std::string error;
        bus_ = ChildProcess::start({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                                    "--print-address=1"},
                                   environment_, root_.path() / "session-bus.log", error);
        ASSERT_TRUE(bus_) << error;
        const auto address = bus_->wait_for_line([](const std::string& line) { return !line.empty(); }, 0, deadline());
        ASSERT_TRUE(address) << "the session bus did not start:\n" << tail(root_.path() / "session-bus.log");
        environment_["DBUS_SESSION_BUS_ADDRESS"] = bus_->lines()[*address];
    }

    // Starts the program, its standard output and error read as one. Null on failure.
    ChildProcess* launch() {
        std::string error;
        auto client = ChildProcess::start({WRENHOLM_SMOKE_CLIENT}, environment_, {}, error);
        if (!client) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        // A deque keeps the earlier launches where they are.
        return &clients_.emplace_back(std::move(*client));
    }

    // What a failed expectation shows: the program's output so far.
    [[nodiscard]] static std::string report(const ChildProcess& client) {
        return "output of the client:\n" + joined(client.lines());
    }

    TempDir root_;
    Environment environment_;
    fs::path data_dir_;
    std::string display_;
    std::optional<ChildProcess> xvfb_;
    std::optional<ChildProcess> bus_;
    std::deque<ChildProcess> clients_;
};

TEST_F(ProgramSmoke, StartsHandsOverLaterLaunchesAndEndsOnSigterm) {
    ChildProcess* launched = launch();
    ASSERT_NE(launched, nullptr);
    ChildProcess& first = *launched;

    // The main window starts on the bootstrap page of the local app origin.
    const auto started = first.wait_for_line(load_line("load-started", bootstrap_url()), 0, deadline());
    ASSERT_TRUE(started) << report(first);
    const auto finished = first.wait_for_line(load_line("load-finished", bootstrap_url()), *started, deadline());
    ASSERT_TRUE(finished) << report(first);

    // The page's calls: the line commands pass the access check, overlay_status does not.
    const auto line_read = first.wait_for_line(page_step("get_client_line"), 0, deadline());
    ASSERT_TRUE(line_read) << report(first);
    EXPECT_EQ(console_message(first.lines()[*line_read]), "smoke get_client_line ok edgeone");
    const auto refused = first.wait_for_line(page_step("refused"), *line_read, deadline());
    ASSERT_TRUE(refused) << report(first);
    EXPECT_EQ(console_message(first.lines()[*refused]), "smoke refused ok Command overlay_status not allowed by ACL");
    const auto selected = first.wait_for_line(page_step("select_client_line"), *refused, deadline());
    ASSERT_TRUE(selected) << report(first);
    EXPECT_EQ(console_message(first.lines()[*selected]), "smoke select_client_line ok null");

    // select_client_line stored the line and sent the main window to its online front end.
    const auto online = first.wait_for_line(load_line("load-started", app_url()), *finished, deadline());
    ASSERT_TRUE(online) << report(first);
    EXPECT_EQ(read_file(data_dir_ / "client-line.txt"), "edgeone");

    // "mini" and "picker" were built with their pages, hidden: each page says what it sees.
    for (const std::string page : {"/pet-widget.html", "/native/picker.html"}) {
        EXPECT_TRUE(first.wait_for_line(load_line("load-finished", "wrenholm://localhost" + page), 0, deadline()))
            << page << "\n" << report(first);
        const auto seen = first.wait_for_line(console_line_starting("smoke page " + page + " "), 0, deadline());
        ASSERT_TRUE(seen) << page << "\n" << report(first);
        EXPECT_EQ(console_message(first.lines()[*seen]), "smoke page " + page + " hidden");
    }

    // On the X server the main window is the program's only window on screen. GTK makes the native
    // window of a hidden one only when it is first shown, so "mini" and "picker" may have none yet; a
    // picker window that exists must be unmapped.
    auto x = XConnection::open(display_);
    ASSERT_TRUE(x) << "cannot open the display " << display_;
    std::vector<XWindowInfo> windows;
    const auto main_shown = [&] {
        windows = x->windows_of(first.pid());
        std::size_t main_viewable = 0;
        for (const auto& window : windows) {
            if (window.title == kMainTitle && window.viewable) ++main_viewable;
        }
        return main_viewable == 1;
    };
    ASSERT_TRUE(x->wait_until(main_shown, deadline())) << "no viewable window \"" << kMainTitle << "\"";
    unsigned long main_window = 0;
    for (const auto& window : windows) {
        if (window.title == kMainTitle && window.viewable) {
            main_window = window.id;
        } else {
            EXPECT_FALSE(window.viewable) << "window \"" << window.title << "\" (" << window.wm_class << ") is on screen";
        }
        if (window.title == kPickerTitle) {
            EXPECT_FALSE(window.viewable);
        }
    }

    // A later launch hands over to the running client and ends with 0; the first one goes on answering.
    {
        ChildProcess* launched_again = launch();
        ASSERT_NE(launched_again, nullptr);
        ChildProcess& second = *launched_again;
        const auto status = second.wait(deadline());
        ASSERT_TRUE(status) << "the second launch did not end\n" << report(second);
        ASSERT_TRUE(second.read_to_end(deadline()));
        EXPECT_EQ(describe_status(*status), "exit code 0") << report(second);
        const auto page_load = [](const std::string& line) { return line.rfind("load-", 0) == 0; };
        EXPECT_FALSE(second.wait_for_line(page_load, 0, Clock::now()))
            << "the second launch opened pages\n" << report(second);
    }
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(x->ping(main_window, deadline())) << "the first client does not answer after the hand-over";
    EXPECT_TRUE(main_shown());

    // A picture of the screen, for a person to look at, once the online front end's load has ended
    // (without a network it fails, and WebKit shows its error page).
    const auto online_settled = [url = app_url()](const std::string& line) {
        return load_line("load-finished", url)(line) || load_line("load-failed", url)(line);
    };
    EXPECT_TRUE(first.wait_for_line(online_settled, *online, deadline())) << report(first);
    {
        const fs::path shot = fs::path(WRENHOLM_BINARY_DIR) / "smoke-screenshot.png";
        std::error_code ignored;
        fs::remove(shot, ignored);
        std::string error;
        auto import = ChildProcess::start({"import", "-window", "root", shot.string()}, environment_,
                                          root_.path() / "import.stderr", error);
        ASSERT_TRUE(import) << error;
        const auto status = import->wait(deadline());
        ASSERT_TRUE(status);
        EXPECT_EQ(describe_status(*status), "exit code 0") << tail(root_.path() / "import.stderr");
        EXPECT_GT(fs::file_size(shot, ignored), 0u);
        std::printf("screenshot: %s\n", shot.c_str());
    }

    // SIGTERM ends the client as "quit" does: exit code 0, its WebKit processes gone with it (they
    // hold its standard output until they end).
    first.signal(SIGTERM);
    const auto status = first.wait(deadline());
    ASSERT_TRUE(status) << "the client did not end on SIGTERM\n" << report(first);
    EXPECT_EQ(describe_status(*status), "exit code 0") << report(first);
    ASSERT_TRUE(first.read_to_end(deadline())) << "the client's helper processes did not end";

    // The whole trace keeps the form that tools parse. The online front end was loaded once: WebKit's
    // error page for its failure, which commits under the same address, is no load of it, and a failed
    // load is never reported finished.
    const std::regex form("load-(started|finished|failed) [^ ]+ [0-9]+");
    for (const auto& line : first.lines()) {
        if (line.rfind("load-", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, form)) << line;
        }
    }
    const auto count = [&](const std::string& event) {
        return std::ranges::count_if(first.lines(), load_line(event, app_url()));
    };
    EXPECT_EQ(count("load-started"), 1) << report(first);
    EXPECT_EQ(count("load-finished") + count("load-failed"), 1) << report(first);
}

}  // namespace
}  // namespace wrenholm::program_test
