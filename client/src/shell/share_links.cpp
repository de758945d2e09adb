#include "shell/share_links.h"

#include "build_settings.h"

namespace wrenholm {

bool is_share_link(const Url& url) {
    if (url.scheme() != "https") return false;
    if (url.host() != build_settings::share_host_first && url.host() != build_settings::share_host_second) return false;
    // The parser drops an explicit default port, so any port left is another one.
    if (url.port().has_value() && *url.port() != 443) return false;
    if (!url.username().empty() || !url.password().empty()) return false;
    const std::string path = url.pathname();
    if (!path.starts_with("/s/")) return false;
    const std::string_view id = std::string_view(path).substr(3);
    return !id.empty() && id.find('/') == std::string_view::npos;
}

// Between the full-width parentheses the Windows client puts ShellExecuteW's result as a signed
// decimal number (32 or less). Linux has no such number: the reason there is the desktop's own
// message for the failed open (GLib's text from g_app_info_launch_default_for_uri), as given.
std::string browser_failure_text(std::string_view reason) {
    return "无法打开系统浏览器（" + std::string(reason) + "）。请在浏览器中打开 https://" +
           std::string(build_settings::main_host) + "/download/ 下载 Windows 版。";
}

bool allow_navigation(App& app, const std::string& url) {
    const auto parsed = Url::parse(url);
    if (!parsed || !is_share_link(*parsed)) return true;
    if (auto opened = app.system().open_uri(parsed->href()); !opened) {
        // The box must not hold up the loop: every window keeps working while it is open.
        app.dialogs().show_error(std::string(kBrowserFailureTitle), browser_failure_text(opened.error().message));
    }
    return false;
}

}  // namespace wrenholm
