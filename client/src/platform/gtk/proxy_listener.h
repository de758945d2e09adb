#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/proxy_head.h"

#include "base/result.h"
#include "framework/log_sink.h"

typedef struct _GSocket GSocket;
typedef struct _GSocketConnection GSocketConnection;
typedef struct _GSource GSource;

namespace wrenholm {

// How long and how much the proxy lets a peer take before it gives up on the connection.
struct ProxyLimits {
    // From the moment a connection is accepted, or a request on it may begin, to the end of that
    // request's head; a TLS handshake after CONNECT must end within it too.
    std::chrono::milliseconds head_timeout{std::chrono::seconds(30)};
    // From the moment a request may begin to the end of its body, however steadily the bytes come.
    std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};
    // No byte in either direction on a connection that carries requests.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // No byte in either direction through a tunnel or a relayed WebSocket.
    std::chrono::milliseconds tunnel_idle_timeout{std::chrono::minutes(10)};
    // The largest request head read.
    std::size_t max_head = 64 * 1024;
    // The largest request body passed on; a longer one is refused with 413.
    std::uint64_t max_body = 8 * 1024 * 1024;
    // The bytes of all request bodies held at once; a body that would take more is refused with 503.
    std::uint64_t max_bodies_held = 32 * 1024 * 1024;
    // The most connections the proxy keeps open at once, and of those the most whose first head has not
    // arrived (so whose password is still unknown): the oldest of those is closed to make room. 0: set
    // from the limit of open files at start (with_connection_caps).
    std::size_t max_connections = 0;
    std::size_t max_waiting_heads = 0;
};

// The limits with the connection caps that are 0 set for a process that may hold `open_files`
// descriptors: an eighth of them for connections (a tunnel takes two), so that the rest of the process
// (its own files, the single-instance socket, the web engine's shared memory) always finds one,
// between 16 and 1024; half of those for connections whose head has not arrived.
[[nodiscard]] ProxyLimits with_connection_caps(ProxyLimits limits, std::uint64_t open_files);

// The proxy's listening socket on 127.0.0.1 (a free port), on the thread whose default main context
// was current at open. It accepts connections itself so that a peer of another user is turned away
// (403) before a byte of it is read, and hands on a connection only once the head of its first request
// has arrived whole (not read: still in the socket), asks in a proxy's form and carries the password
// (`authorization`, the whole Proxy-Authorization value) (check_request_head); an address without a
// host and a malformed request line get 400, a head without the password 407 before any body is read,
// a head that does not end in time is closed. A head that comes in many pieces is looked at only
// when nothing else on the thread is ready. It keeps to the limits' connection caps (those that are 0
// are set from the limit of open files): at the cap the oldest connection still waiting for its head
// goes, and with none waiting it stops accepting until connections have closed. When descriptors run
// out it stops accepting for a moment too, says so once, and takes up again.
class ProxyListener final {
public:
    using Ready = std::function<void(GSocketConnection* connection)>;

    static Result<std::unique_ptr<ProxyListener>> open(ProxyLimits limits, std::string authorization, LogSink log,
                                                       Ready ready);
    ~ProxyListener();
    ProxyListener(const ProxyListener&) = delete;
    ProxyListener& operator=(const ProxyListener&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }

    // What looking at heads that had not yet been judged has cost so far: how often their sockets were
    // looked at, the bytes copied out of them, and the bytes looked through. A look at a head that comes
    // a byte at a time copies and looks through about the new bytes, however long the head is already.
    struct HeadWork {
        std::uint64_t looks = 0;
        std::uint64_t bytes_peeked = 0;
        std::uint64_t bytes_examined = 0;
    };
    [[nodiscard]] HeadWork head_work() const { return head_work_; }

    struct Gate;
    class HandedOn;

private:
    ProxyListener(ProxyLimits limits, std::string authorization, LogSink log, Ready ready);

    void accept_waiting();
    // Whether a connection may be accepted now, after closing the oldest waiting one if that makes room.
    bool room_for_one_more();
    void watch_listening();
    void pause_accepting(const std::string& reason);
    void take(GObjectRef<GSocket> socket);
    void close_gate(Gate* gate);
    void refuse(Gate* gate, const char* status, const char* text, std::string_view extra_headers = {});
    void pass_on(Gate* gate);
    void wait_for_more(Gate* gate);
    void hand_on(Gate* gate);
    friend struct Gate;

    ProxyLimits limits_;
    std::string authorization_;
    LogSink log_;
    Ready ready_;
    GObjectRef<GSocket> listening_;
    GSourcePtr accepting_;
    GSourcePtr retry_;
    std::uint16_t port_ = 0;
    // Accepting failed for want of descriptors, and has not succeeded since.
    bool starved_ = false;
    // The connections whose first head is on its way, oldest first.
    std::map<std::uint64_t, std::unique_ptr<Gate>> gates_;
    // Where the gates' heads are peeked into, one at a time on the listener's thread: max_head + 1 bytes,
    // never cleared (only what a peek wrote is read).
    std::unique_ptr<char[]> peeked_;
    HeadWork head_work_;
    std::uint64_t next_gate_ = 0;
    // Accepted while the peer could not be checked; checked when the listener takes up again.
    std::vector<GObjectRef<GSocket>> unchecked_;
    // The connections handed on, while they are open.
    std::unique_ptr<HandedOn> handed_on_;
};

}  // namespace wrenholm
