#pragma once

// What the X server knows of a program's windows, seen from outside the program as a window manager or
// a screenshot tool sees it.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _XDisplay Display;

namespace wrenholm::program_test {

struct XWindowInfo {
    unsigned long id = 0;
    std::string title;       // _NET_WM_NAME, else WM_NAME
    std::string wm_class;    // the class part of WM_CLASS
    std::string role;        // WM_WINDOW_ROLE: the client gives each window its label
    std::string type;        // _NET_WM_WINDOW_TYPE without its prefix: "NORMAL", "POPUP_MENU", ...
    int x = 0;               // the top-left corner of the window itself, in root coordinates
    int y = 0;
    int width = 0;           // the size of the window itself (without a frame), in pixels
    int height = 0;
    bool viewable = false;   // mapped, and so are its ancestors
    // The window manager's frame around it (its ancestor that is a child of the root window); the
    // window itself where no window manager frames it.
    int frame_x = 0;
    int frame_y = 0;
    int frame_width = 0;
    int frame_height = 0;
    std::vector<std::string> states;     // the atoms of _NET_WM_STATE, by name ("_NET_WM_STATE_ABOVE")
    std::optional<bool> decorated;       // what _MOTIF_WM_HINTS asks of the window manager; empty: no wish

    [[nodiscard]] bool has_state(const std::string& name) const;
};

// "WIDTHxHEIGHT+X+Y", as X geometry is written.
std::string geometry_text(const XWindowInfo& window);

class XConnection {
public:
    // Empty when the display cannot be opened.
    static std::optional<XConnection> open(const std::string& display_name);
    XConnection(XConnection&& other) noexcept;
    XConnection& operator=(XConnection&&) = delete;
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    ~XConnection();

    // Every window anywhere in the tree whose _NET_WM_PID is the process's (with a window manager a
    // program's windows sit inside its frames). From now on a change of their mapping or their
    // properties wakes wait_until.
    std::vector<XWindowInfo> windows_of(pid_t pid);

    // Whether a window manager runs on the screen (it names its window in _NET_SUPPORTING_WM_CHECK).
    bool window_manager_runs();

    // The size of the default screen (the root window), in pixels.
    std::pair<int, int> screen_size();

    // Re-evaluates the test whenever an X event arrives (windows created, mapped, unmapped, renamed)
    // until it holds; false at the deadline.
    bool wait_until(const std::function<bool()>& test, std::chrono::steady_clock::time_point deadline);

    // The window's top-left corner and its centre in root coordinates; empty when it has gone.
    std::optional<std::pair<int, int>> origin_of(unsigned long window);
    std::optional<std::pair<int, int>> centre_of(unsigned long window);
    // A user's input through the XTest extension, as a real pointer and keyboard would give it: the
    // pointer moved to (x, y) and the button pressed and released there; a key (by its keysym name,
    // "Down", "Tab", "space") pressed and released. False when the server lacks the extension.
    bool click(int x, int y, unsigned button);
    // The pointer moved to (x, y) without a button, as a user's hand moves it over a menu item.
    bool move_pointer(int x, int y);
    bool press_key(const std::string& keysym_name);
    // The pointer with the button held down until release_button, for what a user presses and
    // holds (push-to-talk).
    bool press_button(int x, int y, unsigned button);
    bool release_button(unsigned button);
    // A click as a hand makes it: the button let go `held` after its press by the X server's clock,
    // which stamps both, however late the program reads them.
    bool click_held(int x, int y, unsigned button, std::chrono::milliseconds held);
    // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    void request_close(unsigned long window);
    // Gives the window the keyboard focus (there is no window manager under Xvfb to do it).
    void focus(unsigned long window);

    // The X server's clock (milliseconds, as it stamps events), read from the stamp of a property
    // change on a window of the test's own.
    unsigned long server_time();
    // Returns once the server's clock has passed `stamp`; false at the deadline. For what a program
    // decides by comparing event stamps, as GTK does with the clicks on a menu it has just opened.
    bool wait_for_server_time_after(unsigned long stamp, std::chrono::steady_clock::time_point deadline);

    // Returns once no other client holds the pointer grabbed (a window manager holds it through a move
    // it runs, until it has seen the button released); false at the deadline.
    bool wait_until_pointer_is_free(std::chrono::steady_clock::time_point deadline);

    // Sends _NET_WM_PING to the window, as a window manager does to see whether a program still
    // answers, and waits for the answer that the program's event loop sends to the root window.
    bool ping(unsigned long window, std::chrono::steady_clock::time_point deadline);

private:
    explicit XConnection(Display* display);
    std::optional<std::pair<int, int>> point_of(unsigned long window, bool centre);
    bool has_xtest();
    // Handles the events that have arrived; notes a ping answer with the stamp.
    void drain_events(long ping_stamp, bool& answered);
    // Waits for an event from the server until the deadline; false at the deadline.
    bool wait_for_event(std::chrono::steady_clock::time_point deadline);

    Display* display_ = nullptr;
    long next_ping_stamp_ = 1;
    unsigned long clock_window_ = 0;  // made on first use, never mapped
};

}  // namespace wrenholm::program_test
