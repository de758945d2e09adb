#include "gtk/gtk_testbed.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace wrenholm::gtk_test {
namespace {

Testbed* g_testbed = nullptr;

// A helper process that reports readiness by writing one line to a descriptor it is given (Xvfb's
// -displayfd, dbus-daemon's --print-address). Stopped when this goes.
class HelperProcess {
public:
    // argv's "{fd}" is replaced by the descriptor number the child writes to.
    static std::optional<HelperProcess> start(std::vector<std::string> argv, std::string& line,
                                              std::chrono::seconds deadline, const std::filesystem::path& log) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        constexpr int child_fd = 3;
        for (auto& arg : argv) {
            if (auto at = arg.find("{fd}"); at != std::string::npos) arg.replace(at, 4, std::to_string(child_fd));
        }
        const pid_t pid = fork_child(argv, log, fds[1], child_fd);
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return std::nullopt;
        }
        HelperProcess process(pid);
        const auto until = std::chrono::steady_clock::now() + deadline;
        line.clear();
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char c = 0;
            if (read(fds[0], &c, 1) != 1) break;
            if (c == '\n') {
                close(fds[0]);
                return process;
            }
            line += c;
        }
        close(fds[0]);
        return std::nullopt;  // the destructor stops the child
    }

    // A helper that reports nothing: the caller waits for what it does by other means.
    static std::optional<HelperProcess> launch(std::vector<std::string> argv, const std::filesystem::path& log) {
        const pid_t pid = fork_child(argv, log, -1, -1);
        if (pid < 0) return std::nullopt;
        return HelperProcess(pid);
    }

private:
    // Started before any other thread exists. The child dies with this process, so that a test run
    // that aborts (a sanitizer report, a timeout) leaves no display or bus behind. Its output goes to
    // the log; report_fd, when given, becomes its descriptor child_fd.
    static pid_t fork_child(std::vector<std::string>& argv, const std::filesystem::path& log, int report_fd,
                            int child_fd) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (report_fd >= 0) dup2(report_fd, child_fd);
            if (log_fd >= 0) {
                dup2(log_fd, 1);
                dup2(log_fd, 2);
            }
            execvp(args[0], args.data());
            _exit(127);
        }
        if (log_fd >= 0) close(log_fd);
        return pid;
    }

public:

    HelperProcess(HelperProcess&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}
    HelperProcess& operator=(HelperProcess&& other) noexcept {
        std::swap(pid_, other.pid_);
        return *this;
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

private:
    explicit HelperProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

// Child processes of this one that are still running (WebKit's web and network processes).
int running_children() {
    int count = 0;
    const std::string parent = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::FILE* file = std::fopen((entry.path() / "stat").c_str(), "r");
        if (file == nullptr) continue;
        char buffer[512] = {};
        const std::size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        // "pid (name) state ppid ...": the name may hold spaces, so read from the last ')'.
        const std::string stat(buffer, length);
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        const auto ppid_start = stat.find(' ', close + 2);
        if (ppid_start == std::string::npos) continue;
        const auto ppid_end = stat.find(' ', ppid_start + 1);
        const char state = stat[close + 2];
        if (stat.substr(ppid_start + 1, ppid_end - ppid_start - 1) == parent && state != 'Z') ++count;
    }
    return count;
}

// Whether a window manager runs on the display: an EWMH one names its check window on the root window.
bool window_manager_runs(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                                          &type, &format, &count, &after, &data);
    const bool found = status == Success && data != nullptr && count == 1;
    if (data != nullptr) XFree(data);
    return found;
}

// Starts the window manager WRENHOLM_GTK_TEST_WM names on the display and waits until it has taken
// the screen, or gives up after the deadline.
std::optional<HelperProcess> start_window_manager(const std::string& program, const std::filesystem::path& log,
                                                  std::chrono::seconds deadline) {
    auto manager = HelperProcess::launch({program}, log);
    if (!manager) return std::nullopt;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    // The root window's property changes are the event to wait for.
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool running = window_manager_runs(display);
    while (!running) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        if (XPending(display) == 0 && poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
        running = window_manager_runs(display);
    }
    XCloseDisplay(display);
    if (!running) return std::nullopt;
    return manager;
}

std::filesystem::path make_private_dir(const std::filesystem::path& path) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    chmod(path.c_str(), 0700);
    return path;
}

}  // namespace

Testbed& testbed() { return *g_testbed; }

std::vector<IpcMessage> Testbed::messages_from(const std::string& label) const {
    std::vector<IpcMessage> result;
    for (const auto& m : messages) {
        if (m.window_label == label) result.push_back(m);
    }
    return result;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // A ticking source, so that a blocking iteration comes back to look at the clock and the condition.
    const guint tick = g_timeout_add(25, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < until) {
        g_main_context_iteration(nullptr, TRUE);
        met = done();
    }
    g_source_remove(tick);
    return met;
}

void pump_pending() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

LocalResponse html_page(const std::string& body) {
    return LocalResponse{200, "text/html",
                         "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;"
                         "background:#3366cc}</style></head><body>" +
                             body + "</body></html>",
                         std::nullopt};
}

std::string wait_for_message(const std::string& label, const std::string& prefix) {
    std::string found;
    pump_until([&] {
        for (const auto& m : testbed().messages_from(label)) {
            if (m.body.rfind(prefix, 0) == 0) {
                found = m.body;
                return true;
            }
        }
        return false;
    });
    return found;
}

WindowSpec test_window(const std::string& label, const std::string& path) {
    WindowSpec spec;
    spec.label = label;
    spec.url = path;
    spec.title = label;
    spec.size = {320, 240};
    spec.position = LogicalPosition{40, 40};
    return spec;
}

void WindowsTest::TearDown() {
    for (const auto& label : labels_) {
        if (auto window = testbed().desktop->find_window(label)) {
            window->set_event_handler(nullptr);
            (void)window->close();
        }
    }
    pump_pending();
}

std::shared_ptr<Window> WindowsTest::open(WindowSpec spec) {
    labels_.push_back(spec.label);
    auto window = testbed().desktop->create_window(spec);
    EXPECT_TRUE(window.has_value()) << (window ? "" : window.error().message);
    return window ? *window : nullptr;
}


// Runs the adapter's tests against a real X server: the caller's DISPLAY when there is one, else an Xvfb
// of its own. WebKitGTK 2.50 (4.1 API, Debian 12) needs nothing special to run as root in a container
// or under Xvfb: the 4.1 API leaves WebKit's bubblewrap sandbox off unless asked for, so
// WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is not needed, and Mesa's software renderer draws pages in
// compositing mode, so WEBKIT_DISABLE_COMPOSITING_MODE is not needed either (the screenshot test shows
// the page's colour).
int run_gtk_tests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");

    const std::filesystem::path work = std::filesystem::path(WRENHOLM_BINARY_DIR) / "gtk-tests";
    std::filesystem::create_directories(work);
    // A death-test child runs this again: it shares its parent's display, bus and folders.
    const bool child = std::getenv("WRENHOLM_GTK_TEST_CHILD") != nullptr;
    const std::filesystem::path run_dir = work / "run";
    if (!child) {
        make_private_dir(run_dir);
        make_private_dir(run_dir / "runtime");
        std::filesystem::create_directories(run_dir / "data");
        std::filesystem::create_directories(run_dir / "config");
        setenv("WRENHOLM_GTK_TEST_CHILD", "1", 1);
    }
    // No accessibility bridge (it would reach for the session bus at start-up), a runtime folder of
    // our own for tray icons, and data and configuration folders that the shell-open tests fill.
    setenv("NO_AT_BRIDGE", "1", 1);
    // Settings live in memory, so no test reaches for dconf over the bus. Set here, before GTK and GLib
    // start their threads: setenv while another thread reads the environment (gettext does, in GIO's
    // error paths) can crash that reader.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("XDG_RUNTIME_DIR", (run_dir / "runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (run_dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (run_dir / "config").c_str(), 1);

    std::optional<HelperProcess> xvfb;
    std::optional<HelperProcess> window_manager;
    std::optional<HelperProcess> bus;
    if (!child) {
        if (std::getenv("DISPLAY") == nullptr || std::getenv("DISPLAY")[0] == '\0') {
            // Xvfb picks a free display number itself and writes it to -displayfd once it accepts clients.
            std::string display;
            xvfb = HelperProcess::start({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                                        display, std::chrono::seconds(60), run_dir / "xvfb.log");
            if (!xvfb || display.empty()) {
                std::fprintf(stderr, "cannot start Xvfb\n");
                return 1;
            }
            setenv("DISPLAY", (":" + display).c_str(), 1);
            setenv("WRENHOLM_GTK_OWN_DISPLAY", "1", 1);
            // The same tests under a window manager, which places, frames and moves windows its own way.
            if (const char* manager = std::getenv("WRENHOLM_GTK_TEST_WM"); manager != nullptr && manager[0] != '\0') {
                window_manager = start_window_manager(manager, run_dir / "window-manager.log", std::chrono::seconds(60));
                if (!window_manager) {
                    std::fprintf(stderr, "cannot start the window manager %s\n", manager);
                    return 1;
                }
            }
        }
        // A private session bus: the tray and file-manager tests own well-known names on it, which a
        // developer's own desktop session already has taken. It starts no services on demand, so no
        // accessibility bus or other session service comes up behind the tests' back.
        const auto config = run_dir / "session-bus.conf";
        std::FILE* file = std::fopen(config.c_str(), "w");
        std::fputs("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                   "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                   file);
        std::fclose(file);
        std::string address;
        bus = HelperProcess::start({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                                    "--print-address={fd}"},
                                   address, std::chrono::seconds(60), run_dir / "session-bus.log");
        if (!bus || address.empty()) {
            std::fprintf(stderr, "cannot start a D-Bus session bus\n");
            return 1;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    if (auto started = start_gtk_on_x11(); !started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return 1;
    }

    int status = 0;
    {
        Testbed bed;
        bed.work_dir = run_dir;
        DesktopGtkOptions options;
        options.mock_capture_devices = true;  // pages record without a microphone
        bed.desktop = std::make_unique<DesktopGtk>(bed.loop, std::move(options));
        DesktopHooks hooks;
        hooks.on_ipc = [&bed](IpcMessage message) {
            bed.messages.push_back(message);
            if (bed.on_message) bed.on_message(message);
        };
        hooks.serve_local = [&bed](const std::string& path) {
            bed.served_paths.push_back(path);
            auto it = bed.pages.find(path);
            if (it == bed.pages.end()) return LocalResponse{404, "text/plain", "not found", std::nullopt};
            return it->second;
        };
        hooks.on_menu_event = [&bed](const std::string& id) { bed.menu_events.push_back(id); };
        // The bridge notes what it finds, so that tests can check the order of the document-start scripts.
        hooks.bridge_scripts = {
            "window.__order = [typeof window.__WRENHOLM_IPC__ === 'object' ? 'transport' : 'no-transport', 'bridge-1'];",
            "window.__order.push('bridge-2');",
        };
        bed.bridge_scripts = hooks.bridge_scripts;
        hooks.log = [&bed](std::string_view line) {
            {
                const std::lock_guard lock(bed.log_lock);
                bed.log_lines.emplace_back(line);
            }
            // Still where the adapter's own tests read it.
            write_line_to_stderr(line);
        };
        bed.desktop->install_hooks(std::move(hooks));
        g_testbed = &bed;
        status = RUN_ALL_TESTS();
        bed.desktop.reset();
        // WebKit's helper processes end once the web context has gone; the display must outlive them.
        const int helpers = (xvfb ? 1 : 0) + (window_manager ? 1 : 0) + (bus ? 1 : 0);
        pump_until([&] { return running_children() <= helpers; }, std::chrono::seconds(30));
        g_testbed = nullptr;
    }
    return status;
}

}  // namespace wrenholm::gtk_test

int main(int argc, char** argv) { return wrenholm::gtk_test::run_gtk_tests(argc, argv); }
