#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/gtk/gobject_ref.h"

typedef struct _SoupSession SoupSession;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _SoupMessage SoupMessage;
typedef struct _GTlsDatabase GTlsDatabase;
typedef struct _GCancellable GCancellable;

namespace wrenholm {

// The proxy's HTTP sessions to the hosts it forwards to: one with the system's proxy settings, and, for
// tests, one for each host mapped to a loopback port. All check certificates against one trust store:
// the system's, or for tests the test CA. Bodies pass through
// unchanged (no content decoding), redirects go back to the page, and no cookie jar is kept: cookies
// travel in the requests and responses as the page's engine sent them. Proxy thread only.
class UpstreamSessions {
public:
    static Result<UpstreamSessions> make(const std::map<std::string, std::uint16_t>& test_ports,
                                         const std::string& test_ca_file);

    [[nodiscard]] SoupSession* for_host(const std::string& host) const;
    // Where a connection to host:port goes: the host itself, or 127.0.0.1 at a test port.
    [[nodiscard]] std::pair<std::string, std::uint16_t> address_of(const std::string& host, std::uint16_t port) const;
    // Cancels whatever is under way.
    void abort_all() const;

private:
    GObjectRef<SoupSession> system_;
    std::map<std::string, GObjectRef<SoupSession>> mapped_;
    std::map<std::string, std::uint16_t> test_ports_;
    GObjectRef<GTlsDatabase> database_;
};

// Sends a request that the proxy received to `uri` and streams the answer back unchanged, any method,
// its body included. The message must be paused; it is resumed with the answer, or with 502 when the
// host cannot be reached. Proxy thread.
void forward_upstream(const UpstreamSessions& sessions, const std::string& host, SoupServerMessage* msg,
                      const std::string& uri, GCancellable* stop);

}  // namespace wrenholm
