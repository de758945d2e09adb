#pragma once

#include <chrono>
#include <cstdint>
#include <string>

typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GCancellable GCancellable;
typedef struct _GInetAddress GInetAddress;

namespace wrenholm {

// Whether an address reaches this machine itself, whichever way it is written: a loopback address or
// the unspecified one (which a connection takes for this machine), also as an IPv4-mapped IPv6 address.
[[nodiscard]] bool is_this_machine_address(GInetAddress* address);

// Answers a paused CONNECT: connects to host:port (through the system's proxy settings, as the web
// views would without this proxy), answers 200 and then passes bytes both ways unchanged until either
// side ends, when both are closed; 502 when the host cannot be reached. A connection that reached this
// machine at `own_port` (the proxy itself, whatever name or address led there) is closed and answered
// 400. The connection to the host is given up after `idle` without a byte. Proxy thread.
void open_tunnel(SoupServerMessage* msg, const std::string& host, std::uint16_t port, std::chrono::milliseconds idle,
                 std::uint16_t own_port, GCancellable* stop);

}  // namespace wrenholm
