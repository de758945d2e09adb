#pragma once

#include <string>

namespace wrenholm {

// How a page's text reaches native code on WebKitGTK.
//
// WebKit exposes a script-message handler to every frame of the world it is registered in, child frames
// of other origins included, and WebKitGTK 2.50's 4.1 API says nothing about the sending frame. So the
// handler lives in an isolated script world that pages cannot enter, and only the top frame gets a relay
// script in that world. The page's world gets `window.__WRENHOLM_IPC__.post(text)`, which hands the text
// to the relay through a DOM event on the top window; a child frame of another origin cannot reach that
// window. The relay adds the address of the document it runs in, so that native code can drop a message
// whose document is no longer the one the web view shows.

inline constexpr const char* kTransportWorld = "wrenholm-transport";
inline constexpr const char* kTransportHandler = "wrenholm";

// Page world, top frame, document start: defines `window.__WRENHOLM_IPC__`.
[[nodiscard]] const std::string& page_transport_script();
// Transport world, top frame, document start: forwards each posted text as {document, body}.
[[nodiscard]] const std::string& transport_relay_script();

}  // namespace wrenholm
