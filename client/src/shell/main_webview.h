#pragma once

// The main window's web view: the request filters for the maker's two web hosts, the resource
// handler of front-end delivery, the first navigation to the local bootstrap page, and the
// initialisation script that the setup step installs when it builds the window.

#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace wrenholm {

inline constexpr std::string_view kBootstrapPage = "/desktop-bootstrap.html";
inline constexpr std::string_view kWebviewFailureTitle = "客户端启动失败";
inline constexpr std::string_view kWebviewFailureText = "无法载入内置资源，请重新安装客户端。";

// "https://" + host + "/*" for the main host, then for the app sub-domain host.
[[nodiscard]] std::vector<std::string> main_resource_filters();

// The bootstrap page on the local app origin.
[[nodiscard]] std::string bootstrap_url(const App& app);

// Marks every top-level document as running inside the desktop client and turns clicks on
// cloud-drive share links into navigations of the main web view itself, where the navigation
// filter sends them to the system browser.
[[nodiscard]] std::string main_webview_init_script();

// Adds the two filters, attaches front-end delivery's resource handler and navigates to the
// bootstrap page, in this order. The first failure stops the set-up and is shown in a blocking error
// box; the web view then stays where it is. Loop thread, once.
void setup_main_webview(App& app, ResourceHandler handler, WebView& webview);

}  // namespace wrenholm
