#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "platform/gtk/gobject_ref.h"

#include "base/result.h"
#include "framework/log_sink.h"

typedef struct _GSocket GSocket;
typedef struct _GSocketConnection GSocketConnection;
typedef struct _GSource GSource;

namespace wrenholm {

// How long and how much the proxy lets a peer take before it gives up on the connection.
struct ProxyLimits {
    // From the moment a connection is accepted, or a request on it may begin, to the end of that
    // request's head.
    std::chrono::milliseconds head_timeout{std::chrono::seconds(30)};
    // No byte in either direction on a connection that carries requests.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // No byte in either direction through a tunnel or a relayed WebSocket.
    std::chrono::milliseconds tunnel_idle_timeout{std::chrono::minutes(10)};
    // The largest request head read.
    std::size_t max_head = 64 * 1024;
    // The largest request body passed on; a longer one is refused with 413.
    std::uint64_t max_body = 8 * 1024 * 1024;
};

// What the bytes a peer sent so far say about its request head.
enum class HeadVerdict {
    Incomplete,  // the head has not ended yet
    Proxy,       // a whole head with an absolute address or a CONNECT authority
    NoHost,      // a whole head that asks for a path alone, as from a server
    TooLarge,    // no end within the limit
};
[[nodiscard]] HeadVerdict check_request_head(std::string_view received, std::size_t max_head);

// The proxy's listening socket on 127.0.0.1 (a free port), on the thread whose default main context
// was current at open. It accepts connections itself so that a peer of another user is turned away
// (403) before a byte of it is read, and hands on a connection only once the head of its first request
// has arrived whole (not read: still in the socket) and asks in a proxy's form; an address without a
// host gets 400, a head that does not end in time is closed. When descriptors run out it stops
// accepting for a moment, says so once, and takes up again.
class ProxyListener final {
public:
    using Ready = std::function<void(GSocketConnection* connection)>;

    static Result<std::unique_ptr<ProxyListener>> open(ProxyLimits limits, LogSink log, Ready ready);
    ~ProxyListener();
    ProxyListener(const ProxyListener&) = delete;
    ProxyListener& operator=(const ProxyListener&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }

    struct Gate;

private:
    ProxyListener(ProxyLimits limits, LogSink log, Ready ready) : limits_(limits), log_(std::move(log)), ready_(std::move(ready)) {}

    static int on_acceptable(GSocket* socket, int condition, void* data);
    void accept_waiting();
    void watch_listening();
    void pause_accepting(const char* reason);
    void take(GSocket* socket);
    void close_gate(Gate* gate);
    void pass_on(Gate* gate);
    friend struct Gate;

    ProxyLimits limits_;
    LogSink log_;
    Ready ready_;
    GSocket* listening_ = nullptr;
    GSource* accepting_ = nullptr;
    GSource* retry_ = nullptr;
    std::uint16_t port_ = 0;
    // Accepting failed for want of descriptors, and has not succeeded since.
    bool starved_ = false;
    std::set<Gate*> gates_;
    // Accepted while the peer could not be checked; checked when the listener takes up again.
    std::vector<GObjectRef<GSocket>> unchecked_;
};

}  // namespace wrenholm
