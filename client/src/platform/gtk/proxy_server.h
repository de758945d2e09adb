#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/log_sink.h"
#include "framework/webview.h"
#include "platform/gtk/proxy_certificate.h"
#include "platform/gtk/proxy_listener.h"
#include "platform/gtk/resource_routing.h"

namespace wrenholm {

// Decides one request to a host the proxy ends itself: the sink gets the answer, or none to fetch
// the request from the host. Called on the proxy's thread; it must only hand the request on (the
// desktop posts it to the loop thread) and return. The sink may be called from any thread.
using ProxyDecision = std::function<void(WebResourceRequest request, ResourceAnswerSink sink)>;

struct LoopbackProxyOptions {
    // Hosts whose https connections (port 443) the proxy ends with `certificate` and puts to the
    // decision. CONNECT to another port of these hosts is refused.
    std::vector<std::string> terminated_hosts;
    ProxyCertificate certificate;
    // Where the proxy reports what it cannot answer with (never a body or a cookie).
    LogSink log;
    ProxyLimits limits;
    // The password that every request to the proxy must carry (Proxy-Authorization, Basic, user
    // "wrenholm"); a random one of this run when empty. A second lock beside the peer's user: WebKit
    // takes it from the proxy's address (uri()).
    std::string token;
    // For tests only: a host listed here is reached at 127.0.0.1 on the given port instead of its own
    // address, and every host's certificate is checked against the CA in test_ca_file (PEM) instead of
    // the system's. The program leaves both empty.
    std::map<std::string, std::uint16_t> test_upstream_ports;
    std::string test_ca_file;
};

// An HTTP proxy on 127.0.0.1 (a free port) for the web views' network traffic. It runs on a thread of
// its own with its own GLib main context, so forwarding never waits for the loop thread; only the
// decision about a request to a terminated host reaches the loop. Connections from other users are
// refused. Every other CONNECT is tunnelled unchanged, and plain http requests are forwarded, one per
// connection.
class LoopbackProxy final {
public:
    static Result<std::unique_ptr<LoopbackProxy>> start(LoopbackProxyOptions options, ProxyDecision decide);
    // Stops the proxy: open connections are closed and its thread ends before this returns.
    ~LoopbackProxy();
    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }
    // "http://wrenholm:<token>@127.0.0.1:<port>/", for a network proxy setting.
    [[nodiscard]] std::string uri() const;
    // The Proxy-Authorization value that the proxy takes.
    [[nodiscard]] std::string authorization() const;

    struct Thread;

private:
    LoopbackProxy(std::unique_ptr<Thread> thread, std::uint16_t port, std::string token);

    std::unique_ptr<Thread> thread_;
    std::uint16_t port_ = 0;
    std::string token_;
};

}  // namespace wrenholm
