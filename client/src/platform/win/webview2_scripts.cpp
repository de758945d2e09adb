#include "platform/win/webview2_scripts.h"

namespace wrenholm {

const std::string& webview2_transport_script() {
    // postMessage is taken before any page script runs, so a page that replaces chrome.webview later
    // cannot divert its own messages; post itself cannot be replaced, but the object stays open for the
    // page bridge's settle function.
    static const std::string script = R"js((() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const postMessage = webview.postMessage.bind(webview);
  const transport = {};
  Object.defineProperty(transport, "post", {
    value: function post(text) { postMessage(String(text)); },
    enumerable: true, writable: false, configurable: false,
  });
  Object.defineProperty(window, "__WRENHOLM_IPC__", {
    value: transport, enumerable: false, writable: false, configurable: false,
  });
})();
)js";
    return script;
}

std::string top_frame_only(std::string_view script) {
    std::string wrapped = "if (window === window.top) {\n";
    wrapped.append(script);
    wrapped.append("\n}\n");
    return wrapped;
}

}  // namespace wrenholm
