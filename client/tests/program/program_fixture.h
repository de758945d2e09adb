#pragma once

// What the program tests share: a user's own HOME and XDG folders, a display (its own Xvfb when
// DISPLAY is unset) and a private session bus, programs started there as a user would, and the load
// trace they print (WRENHOLM_REPORT_LOAD=1; WebKitGTK 2.50 writes the pages' console lines on standard
// error, whatever its setting's name says, so the tests read both streams as one).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "program/child_process.h"
#include "build_hosts.h"

namespace wrenholm::program_test {

namespace fs = std::filesystem;

// Generous: the sanitizer build on a loaded two-core machine starts WebKit slowly. Every wait ends as
// soon as its event arrives.
inline constexpr std::chrono::seconds kEventTimeout{120};

inline constexpr const char* kMainTitle = "萤石课苑";
inline constexpr const char* kPickerTitle = "选择悬浮窗图片";

inline Clock::time_point deadline() { return Clock::now() + kEventTimeout; }

// Where the main window belongs on a screen of the given size under Xvfb, where no window manager
// keeps a panel and the work area is the whole screen: a client area of 92 % of the screen on each
// axis, rounded down, in the middle of it. As "WIDTHxHEIGHT+X+Y".
inline std::string main_window_place(std::pair<int, int> screen) {
    const auto share = [](int full) { return static_cast<int>(std::floor(full * 0.92)); };
    const int width = share(screen.first);
    const int height = share(screen.second);
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string((screen.first - width) / 2) +
           "+" + std::to_string((screen.second - height) / 2);
}

// Where the main window is under a window manager that frames it, against where it belongs: a client
// area of main_window_place's size, and the frame the user sees in the middle of the screen, its centre
// within two pixels of the screen's on each axis (halves of odd borders round). Without a frame the frame
// is the window itself. Empty when it is there; else what was seen, as "WIDTHxHEIGHT in
// FRAME_WIDTHxFRAME_HEIGHT+X+Y, frame centre X,Y; wanted ...".
inline std::string framed_main_window_misplacement(std::pair<int, int> screen, int width, int height, int frame_x,
                                                   int frame_y, int frame_width, int frame_height) {
    const auto share = [](int full) { return static_cast<int>(std::floor(full * 0.92)); };
    const int wanted_width = share(screen.first);
    const int wanted_height = share(screen.second);
    // Doubled, so that half pixels stay whole.
    const int centre_x2 = 2 * frame_x + frame_width;
    const int centre_y2 = 2 * frame_y + frame_height;
    const bool sized = width == wanted_width && height == wanted_height;
    const bool centred = std::abs(centre_x2 - screen.first) <= 4 && std::abs(centre_y2 - screen.second) <= 4;
    if (sized && centred) return {};
    const auto half = [](int doubled) { return std::to_string(doubled / 2) + (doubled % 2 != 0 ? ".5" : ""); };
    return std::to_string(width) + "x" + std::to_string(height) + " in " + std::to_string(frame_width) + "x" +
           std::to_string(frame_height) + "+" + std::to_string(frame_x) + "+" + std::to_string(frame_y) +
           ", frame centre " + half(centre_x2) + "," + half(centre_y2) + "; wanted " + std::to_string(wanted_width) +
           "x" + std::to_string(wanted_height) + " with the frame centred on " + half(screen.first) + "," +
           half(screen.second);
}

inline std::string bootstrap_url() { return "wrenholm://localhost/desktop-bootstrap.html"; }

// The online front end of the default line, "edgeone": the maker's app host.
inline std::string app_url() {
    return "https://" + std::string(build_settings::app_host) + "/?clientVersion=" +
           std::string(build_settings::package_version);
}

// "load-started <url> <ns>" and its kin, exactly as the start-up measurement parses them.
inline std::function<bool(const std::string&)> load_line(const std::string& event, const std::string& url) {
    return [prefix = event + " " + url + " "](const std::string& line) {
        if (line.rfind(prefix, 0) != 0 || line.size() == prefix.size()) return false;
        return line.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    };
}

// The message of a page's console.log line as WebKitGTK writes it:
// "<script>:<line>:<column>: CONSOLE LOG <message>".
inline std::optional<std::string> console_message(const std::string& line) {
    constexpr std::string_view marker = "CONSOLE LOG ";
    const auto at = line.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return line.substr(at + marker.size());
}

inline std::function<bool(const std::string&)> console_line_starting(const std::string& prefix) {
    return [prefix](const std::string& line) {
        const auto message = console_message(line);
        return message && message->starts_with(prefix);
    };
}

// The bootstrap page's report of one step ("smoke <step> ..."), or of its failure to go on: the page
// stops at a missing bridge or a failed call ("smoke bridge ...", "smoke failed ...").
inline std::function<bool(const std::string&)> page_step(const std::string& step) {
    return [step](const std::string& line) {
        const auto message = console_message(line);
        return message && (message->starts_with("smoke " + step + " ") || message->starts_with("smoke bridge ") ||
                           message->starts_with("smoke failed "));
    };
}

inline std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string tail(const fs::path& file, std::size_t bytes = 4000) {
    const std::string text = read_file(file);
    return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

inline std::string joined(const std::vector<std::string>& lines) {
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

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root_.path().empty()) << "cannot make a temporary folder";
        environment_ = current_environment();
        // The program's trace clock starts at its main() here, not at a launcher's reading.
        environment_.erase("WRENHOLM_T0_NS");
        environment_["WRENHOLM_REPORT_LOAD"] = "1";
        // No accessibility bridge: it would look for its own bus at start-up.
        environment_["NO_AT_BRIDGE"] = "1";
        // GLib's memory settings backend: the proxy's resolver reads the desktop's settings, and the
        // dconf backend would leave a folder of its own in the private runtime folder.
        environment_["GSETTINGS_BACKEND"] = "memory";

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
        data_dir_ = home / (".local/share/" + testing::app_id());

        start_display();
        start_session_bus();
    }

    void TearDown() override {
        // The programs first, then the bus and the display. A program that died of a signal the test
        // did not send crashed, whether or not the test looked at how it ended.
        for (auto& client : clients_) {
            client.stop();
            if (client.crash()) ADD_FAILURE() << *client.crash();
        }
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
    ChildProcess* launch(const std::string& program, const std::vector<std::string>& arguments = {}) {
        std::string error;
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto client = ChildProcess::start(argv, environment_, {}, error);
        if (!client) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        // A deque keeps the earlier launches where they are.
        return &clients_.emplace_back(std::move(*client));
    }

    // A picture of the whole screen in the build folder, for a person to look at; its path is printed.
    void screenshot(const std::string& file_name) {
        const fs::path shot = fs::path(WRENHOLM_BINARY_DIR) / file_name;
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

}  // namespace wrenholm::program_test
