#include "platform/gtk/page_transport.h"

namespace wrenholm {

const std::string& page_transport_script() {
    // The event constructor and dispatch are taken before any page script runs, so a page that replaces
    // them later cannot divert its own messages.
    static const std::string script = R"js((() => {
  const target = window;
  const MessageEvent = window.CustomEvent;
  const dispatch = window.EventTarget.prototype.dispatchEvent;
  // post cannot be replaced, but the object stays open: the page bridge hangs its settle function on it.
  const transport = {};
  Object.defineProperty(transport, "post", {
    value: function post(text) {
      dispatch.call(target, new MessageEvent("wrenholm:ipc", { detail: String(text) }));
    },
    enumerable: true, writable: false, configurable: false,
  });
  Object.defineProperty(window, "__WRENHOLM_IPC__", {
    value: transport, enumerable: false, writable: false, configurable: false,
  });
})();
)js";
    return script;
}

const std::string& transport_relay_script() {
    static const std::string script = R"js((() => {
  const handler = window.webkit.messageHandlers.wrenholm;
  window.addEventListener("wrenholm:ipc", (event) => {
    if (typeof event.detail !== "string") return;
    handler.postMessage({ document: window.location.href, body: event.detail });
  }, { capture: true });
})();
)js";
    return script;
}

}  // namespace wrenholm
