#pragma once

#include <memory>
#include <mutex>

#include "framework/http_client.h"
#include "platform/win/winhttp_proxy.h"

namespace wrenholm {

// The WinHTTP session every request of one client opens its connection in.
struct WinHttpSession;

// HttpClient on WinHTTP in asynchronous mode, so that every wait is ours to bound and to break off
// when the request is cancelled. Connections go through the proxy of the system's settings, as the
// web views' do (behind a school's proxy nothing else gets out): a request made after the settings
// changed opens a new session for them, while those under way keep theirs. TLS trusts the system's
// root store and is checked end to end through the proxy; redirects come back as they are.
class HttpClientWin final : public HttpClient {
public:
    explicit HttpClientWin(WinHttpSystemProxy::Mode proxy = WinHttpSystemProxy::Mode::system_where_known);
    ~HttpClientWin() override;
    HttpClientWin(const HttpClientWin&) = delete;
    HttpClientWin& operator=(const HttpClientWin&) = delete;

    Result<std::unique_ptr<HttpResponse>> get(const HttpRequest& request) override;

private:
    // The session for the system's proxy settings as they are now.
    std::shared_ptr<WinHttpSession> current_session();

    WinHttpSystemProxy::Mode proxy_mode_;
    std::mutex session_mutex_;
    std::shared_ptr<WinHttpSession> session_;
};

}  // namespace wrenholm
