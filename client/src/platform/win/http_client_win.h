#pragma once

#include <memory>

#include "framework/http_client.h"

namespace wrenholm {

// The WinHTTP session every request of one client opens its connection in.
struct WinHttpSession;

// HttpClient on WinHTTP in asynchronous mode, so that every wait is ours to bound and to break off
// when the request is cancelled. Connections go direct (no proxy from the system settings), TLS
// trusts the system's root store, redirects come back as they are.
class HttpClientWin final : public HttpClient {
public:
    HttpClientWin();
    ~HttpClientWin() override;
    HttpClientWin(const HttpClientWin&) = delete;
    HttpClientWin& operator=(const HttpClientWin&) = delete;

    Result<std::unique_ptr<HttpResponse>> get(const HttpRequest& request) override;

private:
    std::shared_ptr<WinHttpSession> session_;
};

}  // namespace wrenholm
