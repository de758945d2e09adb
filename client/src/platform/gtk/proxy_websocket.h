#pragma once

#include <string>

typedef struct _SoupSession SoupSession;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GCancellable GCancellable;

namespace wrenholm {

class UpstreamSessions;

// Whether a request asks to become a WebSocket.
[[nodiscard]] bool is_websocket_upgrade(SoupServerMessage* msg);

// Opens the WebSocket at `uri` (wss://...) upstream with the request's headers and sub-protocols; when
// the host accepts, completes the handshake of the paused request with the host's choice of
// sub-protocol and relays messages, pings aside, both ways until either side closes, passing the close
// code and reason on. A host that refuses gets its status passed back. Proxy thread.
void relay_websocket(const UpstreamSessions& sessions, const std::string& host, SoupServerMessage* msg,
                     const std::string& uri, GCancellable* stop);

}  // namespace wrenholm
