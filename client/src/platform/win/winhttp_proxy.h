#pragma once

#include <windows.h>
#include <winhttp.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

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

// A proxy the settings name, with the hosts that go around it.
struct NamedProxy {
    std::wstring proxy;
    std::wstring bypass;
    bool operator==(const NamedProxy&) const = default;
};
// The proxy a session is opened with: the one the settings name where no script comes first; none
// where they go direct or by a script (or cannot be read), which the session leaves to the system.
[[nodiscard]] std::optional<NamedProxy> session_named_proxy(const std::optional<SystemProxySettings>& settings);

// How the client's WinHTTP session follows the system's proxy settings, as WebView2 does for the page.
// A proxy the settings name (with no script before it) is given to the session itself: every WinHTTP
// routes a session's named proxy, while the automatic kind and a request's own proxy are not followed
// by all (Wine's follows neither). Such a session is made for the settings of its time (`named`), and
// its owner opens another when they change. Scripts and detection: where the system can (Windows 8.1
// on), WinHTTP itself reads the settings for each request; on an older system the session goes direct
// and each request is given the proxy the settings choose for its URL.
class WinHttpSystemProxy {
public:
    enum class Mode { system_where_known, per_request };

    explicit WinHttpSystemProxy(Mode mode = Mode::system_where_known, std::optional<NamedProxy> named = std::nullopt)
        : mode_(mode), named_(std::move(named)) {}
    WinHttpSystemProxy(const WinHttpSystemProxy&) = delete;
    WinHttpSystemProxy& operator=(const WinHttpSystemProxy&) = delete;

    // Opens the asynchronous session the requests are made in; empty when WinHTTP cannot open one.
    [[nodiscard]] WinHttpHandle open_session();
    // Gives a request of that session the proxy for its URL where the session does not find it itself.
    // A proxy that cannot be found leaves the request direct, as WinHTTP would.
    void apply(HINTERNET request, const std::wstring& url);
    [[nodiscard]] bool resolves_per_request() const { return per_request_; }
    // The settings' proxy the session was made for, none where the system or each request finds it.
    [[nodiscard]] const std::optional<NamedProxy>& named() const { return named_; }

private:
    Mode mode_;
    std::optional<NamedProxy> named_;
    bool per_request_ = false;
    std::mutex resolver_mutex_;
    WinHttpHandle resolver_;  // a synchronous session for proxy scripts, made when first needed
};

}  // namespace wrenholm
