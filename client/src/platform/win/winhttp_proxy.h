#pragma once

#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/win/winhttp_handle.h"

namespace wrenholm {

// The proxy settings of the user's system (Internet Options), as WinHTTP reads them.
struct SystemProxySettings {
    bool auto_detect = false;
    std::wstring auto_config_url;
    std::wstring proxy;   // "host:port", or a list by scheme ("http=a:1;https=b:2")
    std::wstring bypass;  // hosts that go direct, ";"-separated, "<local>" for plain names
};

// Where the settings send a request: straight, through a named proxy, or where a proxy script (found
// or named) says.
enum class SystemProxyRoad { direct, named, script };
[[nodiscard]] SystemProxyRoad system_proxy_road(const SystemProxySettings& settings);
// The current user's settings now; none when WinHTTP cannot read them.
[[nodiscard]] std::optional<SystemProxySettings> read_system_proxy_settings();

// How the client's WinHTTP session follows the system's proxy settings, as WebView2 does for the page:
// where the system can (Windows 8.1 on), WinHTTP itself reads them for each request, scripts and
// detection included; on an older system the session goes direct and each request is given the proxy
// the settings choose for its URL.
class WinHttpSystemProxy {
public:
    enum class Mode { system_where_known, per_request };

    explicit WinHttpSystemProxy(Mode mode = Mode::system_where_known) : mode_(mode) {}
    WinHttpSystemProxy(const WinHttpSystemProxy&) = delete;
    WinHttpSystemProxy& operator=(const WinHttpSystemProxy&) = delete;

    // Opens the asynchronous session the requests are made in; empty when WinHTTP cannot open one.
    [[nodiscard]] WinHttpHandle open_session();
    // Gives a request of that session the proxy for its URL where the session does not find it itself.
    // A proxy that cannot be found leaves the request direct, as WinHTTP would.
    void apply(HINTERNET request, const std::wstring& url);
    [[nodiscard]] bool resolves_per_request() const { return per_request_; }

private:
    Mode mode_;
    bool per_request_ = false;
    std::mutex resolver_mutex_;
    WinHttpHandle resolver_;  // a synchronous session for proxy scripts, made when first needed
};

}  // namespace wrenholm
