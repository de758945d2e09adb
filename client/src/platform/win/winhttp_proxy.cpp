#include "platform/win/winhttp_proxy.h"

#include <utility>

#include "platform/win/unique_handle.h"

namespace wrenholm {
namespace {

// A text WinHTTP allocated for the caller; "" for none.
std::wstring text_of(const GlobalMemory<wchar_t>& text) {
    return text ? std::wstring(text.get()) : std::wstring();
}

}  // namespace

std::optional<SystemProxySettings> read_system_proxy_settings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
    // All three are owned before any is copied, so that a copy that throws leaks none.
    const GlobalMemory<wchar_t> auto_config_url(config.lpszAutoConfigUrl);
    const GlobalMemory<wchar_t> proxy(config.lpszProxy);
    const GlobalMemory<wchar_t> bypass(config.lpszProxyBypass);
    SystemProxySettings settings;
    settings.auto_detect = config.fAutoDetect != FALSE;
    settings.auto_config_url = text_of(auto_config_url);
    settings.proxy = text_of(proxy);
    settings.bypass = text_of(bypass);
    return settings;
}

namespace {

void set_request_proxy(HINTERNET request, DWORD access, const std::wstring& proxy, const std::wstring& bypass) {
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = access;
    info.lpszProxy = proxy.empty() ? nullptr : const_cast<LPWSTR>(proxy.c_str());
    info.lpszProxyBypass = bypass.empty() ? nullptr : const_cast<LPWSTR>(bypass.c_str());
    (void)WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
}

}  // namespace

SystemProxyRoad system_proxy_road(const SystemProxySettings& settings) {
    // Internet Options tries the script first and falls back on the named proxy only where no script
    // is set.
    if (settings.auto_detect || !settings.auto_config_url.empty()) return SystemProxyRoad::script;
    if (!settings.proxy.empty()) return SystemProxyRoad::named;
    return SystemProxyRoad::direct;
}

std::optional<NamedProxy> session_named_proxy(const std::optional<SystemProxySettings>& settings) {
    if (!settings || system_proxy_road(*settings) != SystemProxyRoad::named) return std::nullopt;
    return NamedProxy{settings->proxy, settings->bypass};
}

WinHttpHandle WinHttpSystemProxy::open_session() {
    // No user agent of our own, as with the other systems' client.
    if (named_) {
        per_request_ = false;
        const wchar_t* bypass = named_->bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : named_->bypass.c_str();
        return WinHttpHandle(
            WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, named_->proxy.c_str(), bypass, WINHTTP_FLAG_ASYNC));
    }
    if (mode_ == Mode::system_where_known) {
        WinHttpHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (session) {
            per_request_ = false;
            return session;
        }
    }
    // Before Windows 8.1 the access type above is refused; each request then asks the settings.
    per_request_ = true;
    return WinHttpHandle(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
}

void WinHttpSystemProxy::apply(HINTERNET request, const std::wstring& url) {
    if (!per_request_) return;
    const auto settings = read_system_proxy_settings();
    if (!settings) return;
    switch (system_proxy_road(*settings)) {
    case SystemProxyRoad::direct:
        return;
    case SystemProxyRoad::named:
        set_request_proxy(request, WINHTTP_ACCESS_TYPE_NAMED_PROXY, settings->proxy, settings->bypass);
        return;
    case SystemProxyRoad::script:
        break;
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (!settings->auto_config_url.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings->auto_config_url.c_str();
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO found{};
    bool resolved = false;
    {
        // A proxy script is fetched and run on a synchronous session, which WinHTTP asks for; one at a time.
        const std::lock_guard lock(resolver_mutex_);
        if (!resolver_) {
            resolver_.reset(
                WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        }
        resolved = resolver_ && WinHttpGetProxyForUrl(resolver_.get(), url.c_str(), &options, &found) != FALSE;
    }
    const GlobalMemory<wchar_t> found_proxy(found.lpszProxy);
    const GlobalMemory<wchar_t> found_bypass(found.lpszProxyBypass);
    const std::wstring proxy = text_of(found_proxy);
    const std::wstring bypass = text_of(found_bypass);
    if (resolved && found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.empty()) {
        set_request_proxy(request, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy, bypass);
    } else if (!resolved && !settings->proxy.empty()) {
        // No script to be had: the named proxy of the settings, as Internet Options would fall back on.
        set_request_proxy(request, WINHTTP_ACCESS_TYPE_NAMED_PROXY, settings->proxy, settings->bypass);
    }
}

}  // namespace wrenholm
