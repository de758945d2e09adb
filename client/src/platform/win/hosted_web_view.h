#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "framework/desktop.h"
#include "framework/webview.h"
#include "framework/window.h"

namespace wrenholm {

// A web view that lives in the client area of a Win32 window. The window owns it: it tells the view
// where its client area is now and whether the window shows, and closes the view before it destroys
// itself, so that the engine never paints into a window that is gone.
class HostedWebView : public WebView {
public:
    // The client area of the parent, in the parent's client coordinates (physical pixels).
    virtual void set_bounds(const RECT& client) = 0;
    virtual void set_visible(bool visible) = 0;
    // The parent moved on the screen: an engine that places pop-ups (drop-downs, pickers) of its own
    // must learn it, or they open where the window was.
    virtual void parent_moved() = 0;
    virtual void close() = 0;
};

// What a window hands the engine to start its web view with. The hooks live as long as the desktop.
struct HostedWebViewStart {
    HWND parent = nullptr;
    WindowSpec spec;
    WindowStart start;
    std::shared_ptr<const DesktopHooks> hooks;
    std::string local_origin;
};

// Makes the web view of a new window. The desktop is given one: WebView2's in the program, a stand-in in
// the tests of the window system, which cannot run WebView2.
using HostedWebViewFactory = std::function<Result<std::unique_ptr<HostedWebView>>(const HostedWebViewStart& start)>;

}  // namespace wrenholm
