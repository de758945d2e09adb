#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "framework/http_client.h"

namespace wrenholm {

// A hold on curl's global set-up (and its TLS library's), as a UniqueResource whose value says whether
// curl_global_init succeeded, and so is to be given back once through curl_global_cleanup: curl counts
// the holders, and a failed set-up leaves nothing to give back.
struct CurlGlobalTraits {
    using Value = bool;
    static constexpr bool none = false;
    static bool valid(bool held) { return held; }
    static void close(bool);
};

using CurlGlobal = UniqueResource<CurlGlobalTraits>;

// Sets curl up, or takes one more hold on it; an empty hold where curl could not be set up.
[[nodiscard]] CurlGlobal hold_curl_global();

struct HttpClientCurlOptions {
    // An extra CA file (PEM), for tests. It takes the place of curl's default bundle file, while the
    // system's certificate folder (/etc/ssl/certs on Debian) stays trusted.
    std::filesystem::path ca_file;
    // curl connect-to mappings, "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT": the request keeps its
    // host name (TLS name check, SNI, Host header) but the connection goes elsewhere.
    std::vector<std::string> connect_to;
    // An explicit proxy URL. Empty means a direct connection: proxy variables of the environment are
    // never used, so that nothing outside the program can redirect its downloads.
    std::string proxy;
};

// HttpClient on libcurl. Each request gets its own transfer and connection, driven through the multi
// interface on the calling thread, so that a read returns as soon as data arrives; curl is paused
// while the caller has not taken what arrived, which bounds what is held in memory to one piece.
class HttpClientCurl final : public HttpClient {
public:
    explicit HttpClientCurl(HttpClientCurlOptions options = {});
    ~HttpClientCurl() override;
    HttpClientCurl(const HttpClientCurl&) = delete;
    HttpClientCurl& operator=(const HttpClientCurl&) = delete;

    Result<std::unique_ptr<HttpResponse>> get(const HttpRequest& request) override;

private:
    HttpClientCurlOptions options_;
    // Holding curl for the client's life keeps it (and its TLS library) set up between requests instead
    // of setting it up anew for each.
    CurlGlobal curl_;
};

}  // namespace wrenholm
