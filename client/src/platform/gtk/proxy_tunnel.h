#pragma once

#include <chrono>
#include <cstdint>
#include <string>

typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GCancellable GCancellable;

namespace wrenholm {

// Answers a paused CONNECT: connects to host:port (through the system's proxy settings, as the web
// views would without this proxy), answers 200 and then passes bytes both ways unchanged until either
// side ends, when both are closed; 502 when the host cannot be reached. The connection to the host
// is given up after `idle` without a byte. Proxy thread.
void open_tunnel(SoupServerMessage* msg, const std::string& host, std::uint16_t port, std::chrono::milliseconds idle,
                 GCancellable* stop);

}  // namespace wrenholm
