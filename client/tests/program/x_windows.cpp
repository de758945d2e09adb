/*
 * Looks at an X server from outside a program: it finds the windows that carry a given process id,
 * reads their names, class, type, states, decoration wish and geometry, and fakes pointer and
 * keyboard input through XTest. windows_of walks the whole window tree from the root and also
 * selects structure and property events on each match. wait_until, ping and the waits below block
 * on the connection's socket until a deadline. drain_events empties the event queue and keeps only
 * a matching ping answer; every other event just wakes the caller to re-check. X errors are
 * dropped by the process-wide handler that open installs, so requests on vanished windows simply
 * fail.
 */
#include "program/x_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <string_view>
#include <utility>

namespace wrenholm::program_test {
namespace {

// Windows come and go while the tree is walked; an error about one that has gone is no failure.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Returns empty when the read fails or the property's type or format differs from the one asked
// for. The length is in 32-bit units, so at most 16384 bytes are read.
std::optional<std::string> text_property(Display* display, Window window, const char* name, Atom type) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &format, &count, &after,
                           &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    // With format 8, count is a byte count, so the string keeps embedded NULs, which WM_CLASS
    // relies on.
    if (actual_type == type && format == 8) text = std::string(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return text;
}

std::optional<unsigned long> pid_property(Display* display, Window window) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Asks for one 32-bit unit only; a pid list longer than one value is rejected by the count
    // check below.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &actual_type, &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<unsigned long> pid;
    // Format-32 properties come as longs in Xlib, whatever their wire size.
    if (actual_type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return pid;
}

// A format-32 property as the longs Xlib gives it, whatever their wire size.
std::vector<long> long_property(Display* display, Window window, const char* name, Atom type) {
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // At most 64 values are read, so a longer list is cut short. The result is empty on failure,
    // absence or a type mismatch.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type, &actual_type,
                           &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return {};
    }
    std::vector<long> values;
    if (actual_type == type && format == 32) {
        const auto* longs = reinterpret_cast<const long*>(data);
        values.assign(longs, longs + count);
    }
    XFree(data);
    return values;
}

std::vector<std::string> state_names(Display* display, Window window) {
    std::vector<std::string> names;
    for (const long atom : long_property(display, window, "_NET_WM_STATE", XA_ATOM)) {
        // An atom whose name cannot be looked up is left out rather than failing the whole list.
        if (char* name = XGetAtomName(display, static_cast<Atom>(atom))) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status; the decorations count only when
// their flag (1 << 1) is set.
std::optional<bool> motif_decorated(Display* display, Window window) {
    // The property's type atom is the property's own name, so a property set with any other type
    // reads as absent.
    const Atom hints_type = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    const auto hints = long_property(display, window, "_MOTIF_WM_HINTS", hints_type);
    // Example: {2, 0, 0} has the decorations flag set and gives false; {0, 0, 1} has no flag and
    // gives empty, however decorations reads.
    if (hints.size() < 3 || (hints[0] & (1L << 1)) == 0) return std::nullopt;
    return hints[2] != 0;
}

std::string window_type(Display* display, Window window) {
    // Only the first listed type counts. "_NET_WM_WINDOW_TYPE_NORMAL" becomes "NORMAL"; a name
    // without the prefix is kept whole; no property gives "".
    const auto types = long_property(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (types.empty()) return {};
    std::string type;
    if (char* name = XGetAtomName(display, static_cast<Atom>(types.front())); name != nullptr) {
        constexpr std::string_view prefix = "_NET_WM_WINDOW_TYPE_";
        type = name;
        if (type.starts_with(prefix)) type.erase(0, prefix.size());
        XFree(name);
    }
    return type;
}

// Climbs parents until the next one up is the root. A top-level window is its own frame. If a tree
// query fails, the frame fields keep their previous values.
void frame_of(Display* display, Window window, XWindowInfo& info) {
    Window frame = window;
    for (;;) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, frame, &root, &parent, &children, &count) == 0) return;
        if (children != nullptr) XFree(children);
        // parent is None only when the window queried is the root itself.
        if (parent == root || parent == None) break;
        frame = parent;
    }
    XWindowAttributes attributes{};
    // The frame is a child of the root, so its x and y are already in root coordinates.
    if (XGetWindowAttributes(display, frame, &attributes) == 0) return;
    info.frame_x = attributes.x;
    info.frame_y = attributes.y;
    info.frame_width = attributes.width;
    info.frame_height = attributes.height;
}

// Depth-first over every window from the given one down. Matching a window does not stop the
// descent, so matches nested inside other matches are found as well.
void collect(Display* display, Window window, unsigned long pid, std::vector<XWindowInfo>& found) {
    if (auto owner = pid_property(display, window); owner && *owner == pid) {
        XWindowInfo info;
        info.id = window;
        const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        info.title = text_property(display, window, "_NET_WM_NAME", utf8)
                         .value_or(text_property(display, window, "WM_NAME", XA_STRING).value_or(""));
        if (auto wm_class = text_property(display, window, "WM_CLASS", XA_STRING)) {
            // "name\0Class\0"
            const auto first_end = wm_class->find('\0');
            if (first_end != std::string::npos) {
                const auto second_end = wm_class->find('\0', first_end + 1);
                info.wm_class = wm_class->substr(first_end + 1, second_end == std::string::npos
                                                                    ? std::string::npos
                                                                    : second_end - first_end - 1);
            }
        }
        info.role = text_property(display, window, "WM_WINDOW_ROLE", XA_STRING).value_or("");
        info.type = window_type(display, window);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) != 0) {
            info.viewable = attributes.map_state == IsViewable;
            info.width = attributes.width;
            info.height = attributes.height;
            Window child = None;
            // The return value is not checked; if translation fails, x and y stay at 0.
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &info.x, &info.y, &child);
            frame_of(display, window, info);
        }
        info.states = state_names(display, window);
        info.decorated = motif_decorated(display, window);
        // Needed so that later map, unmap and property changes on this window reach the queue and
        // wake wait_until. It replaces any mask this connection set on the window before.
        XSelectInput(display, window, StructureNotifyMask | PropertyChangeMask);
        found.push_back(std::move(info));
    }
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    // Fails for a window that vanished mid-walk; the error handler keeps that from aborting the
    // program.
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
    for (unsigned i = 0; i < count; ++i) collect(display, children[i], pid, found);
    if (children != nullptr) XFree(children);
}

}  // namespace

// Example: 640 by 480 at (10, 20) gives "640x480+10+20".
std::string geometry_text(const XWindowInfo& window) {
    return std::to_string(window.width) + "x" + std::to_string(window.height) + "+" + std::to_string(window.x) + "+" +
           std::to_string(window.y);
}

// Exact, case-sensitive match against full atom names.
bool XWindowInfo::has_state(const std::string& name) const { return std::ranges::find(states, name) != states.end(); }

std::optional<XConnection> XConnection::open(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return std::nullopt;
    // The handler is process-wide, so it also silences errors on every other Display this process
    // opens.
    XSetErrorHandler(ignore_x_error);
    // New top-level windows and frames, maps and unmaps of them, and ping answers sent to the root.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    return XConnection(display);
}

XConnection::XConnection(Display* display) : display_(display) {}

// The source is left with a null display and no clock window, so its destructor closes nothing.
XConnection::XConnection(XConnection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      next_ping_stamp_(other.next_ping_stamp_),
      clock_window_(std::exchange(other.clock_window_, 0)) {}

// Closing the display also makes the server free the clock window this connection created.
XConnection::~XConnection() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<XWindowInfo> XConnection::windows_of(pid_t pid) {
    std::vector<XWindowInfo> found;
    collect(display_, DefaultRootWindow(display_), static_cast<unsigned long>(pid), found);
    // Pushes the XSelectInput requests made during the walk to the server before events are
    // awaited.
    XFlush(display_);
    return found;
}

bool XConnection::window_manager_runs() {
    // Only checks that the root names a window; whether that window still exists is not verified.
    return !long_property(display_, DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

std::pair<int, int> XConnection::screen_size() {
    return {DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))};
}

// Never blocks: it handles only events already read or readable. Everything except the matching
// ping answer is discarded, so events serve only as wake-ups.
void XConnection::drain_events(long ping_stamp, bool& answered) {
    const Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
    while (XPending(display_) > 0) {
        XEvent event{};
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == ping_stamp) {
            answered = true;
        }
    }
}

// Flushes first so that requests just queued are sent before waiting. It returns true without
// consuming events. The timeout is clamped to 2^30 ms so it fits in poll's int; EINTR counts as a
// wake so the caller re-checks.
bool XConnection::wait_for_event(std::chrono::steady_clock::time_point deadline) {
    XFlush(display_);
    if (XPending(display_) > 0) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{ConnectionNumber(display_), POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    return polled > 0 || (polled < 0 && errno == EINTR);
}

bool XConnection::wait_until(const std::function<bool()>& test, std::chrono::steady_clock::time_point deadline) {
    bool unused = false;
    for (;;) {
        // Stamp 0 can never match a sent ping, because next_ping_stamp_ starts at 1.
        drain_events(0, unused);
        if (test()) return true;
        // Tests once more at the deadline, so a state reached during the last wait still counts.
        if (!wait_for_event(deadline)) return test();
    }
}

std::optional<std::pair<int, int>> XConnection::point_of(unsigned long window, bool centre) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = None;
    // The centre uses integer halves: a window 101 pixels wide gives 50.
    if (XTranslateCoordinates(display_, window, DefaultRootWindow(display_), centre ? attributes.width / 2 : 0,
                              centre ? attributes.height / 2 : 0, &x, &y, &child) == 0) {
        return std::nullopt;
    }
    return std::pair{x, y};
}

std::optional<std::pair<int, int>> XConnection::origin_of(unsigned long window) { return point_of(window, false); }

std::optional<std::pair<int, int>> XConnection::centre_of(unsigned long window) { return point_of(window, true); }

bool XConnection::has_xtest() {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Asked on every input call, so each one costs a round trip to the server.
    return XTestQueryExtension(display_, &event_base, &error_base, &major, &minor) != 0;
}

// The release is sent only if the press went through.
bool XConnection::click(int x, int y, unsigned button) { return press_button(x, y, button) && release_button(button); }

bool XConnection::move_pointer(int x, int y) {
    if (!has_xtest()) return false;
    // Screen -1 means the screen the pointer is currently on.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
    return true;
}

bool XConnection::press_button(int x, int y, unsigned button) {
    if (!has_xtest()) return false;
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XFlush(display_);
    return true;
}

bool XConnection::release_button(unsigned button) {
    if (!has_xtest()) return false;
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XFlush(display_);
    return true;
}

bool XConnection::click_held(int x, int y, unsigned button, std::chrono::milliseconds held) {
    if (!has_xtest()) return false;
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    // XTest's delay: the server itself holds the release back, so that a busy test process cannot
    // stretch the click.
    XTestFakeButtonEvent(display_, button, False, static_cast<unsigned long>(held.count()));
    XFlush(display_);
    return true;
}

bool XConnection::wait_until_pointer_is_free(std::chrono::steady_clock::time_point deadline) {
    // A grab of our own succeeds only while nobody else holds one; it is given back at once. Letting a
    // grab go sends this connection no event, so it is asked again every few milliseconds.
    for (;;) {
        // A grab with an empty event mask on the root; any status other than success means another
        // client holds the pointer.
        const int status = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync, GrabModeAsync,
                                        None, None, CurrentTime);
        if (status == GrabSuccess) {
            XUngrabPointer(display_, CurrentTime);
            XFlush(display_);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool XConnection::press_key(const std::string& keysym_name) {
    const KeySym keysym = XStringToKeysym(keysym_name.c_str());
    if (keysym == NoSymbol) return false;
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    // Keycode 0 means the keysym is on no key of the current keyboard map. No modifier is pressed
    // along with the key.
    if (code == 0) return false;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
    return true;
}

void XConnection::request_close(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the event goes to the client that created the window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

void XConnection::focus(unsigned long window) {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XFlush(display_);
}

unsigned long XConnection::server_time() {
    // Created lazily, 1x1 and unmapped; it exists only to receive property changes.
    if (clock_window_ == 0) {
        clock_window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, clock_window_, PropertyChangeMask);
    }
    const Atom clock = XInternAtom(display_, "WRENHOLM_TEST_CLOCK", False);
    // Appending zero bytes still makes the server emit PropertyNotify, and that event carries the
    // server's current time.
    XChangeProperty(display_, clock_window_, clock, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    // Blocks with no deadline until that PropertyNotify arrives; other queued events stay in the
    // queue.
    XWindowEvent(display_, clock_window_, PropertyChangeMask, &event);
    return event.xproperty.time;
}

bool XConnection::wait_for_server_time_after(unsigned long stamp, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Stamps are 32-bit milliseconds that wrap: compare by their difference.
        const auto ahead = static_cast<std::int32_t>(static_cast<std::uint32_t>(server_time() - stamp));
        if (ahead > 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Sleeps roughly until the clock catches up: ahead -20 sleeps 21 ms, ahead 0 sleeps 1 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(1 - ahead));
    }
}

bool XConnection::ping(unsigned long window, std::chrono::steady_clock::time_point deadline) {
    // Each ping gets a fresh stamp, so an answer to an earlier, timed-out ping cannot satisfy this
    // one.
    const long stamp = next_ping_stamp_++;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "_NET_WM_PING", False));
    event.xclient.data.l[1] = stamp;
    // The third field carries the window, so the answer sent to the root says which window
    // replied.
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display_, window, False, NoEventMask, &event);
    bool answered = false;
    for (;;) {
        drain_events(stamp, answered);
        if (answered) return true;
        if (!wait_for_event(deadline)) {
            // A final drain catches an answer that arrived just as the deadline passed.
            drain_events(stamp, answered);
            return answered;
        }
    }
}

}  // namespace wrenholm::program_test
