#include "shell/main_webview.h"

#include <exception>
#include <memory>
#include <utility>

#include "base/json.h"
#include "build_settings.h"

namespace wrenholm {
namespace {

// WRENHOLM_TRY returns on the first failure. The handler is attached before the navigation, so
// requests to the two hosts are already routed to it when the bootstrap page loads.
Result<void> set_up(App& app, ResourceHandler handler, WebView& webview) {
    for (const std::string& filter : main_resource_filters()) {
        WRENHOLM_TRY(webview.add_resource_filter(filter));
    }
    WRENHOLM_TRY(webview.set_resource_handler(std::move(handler)));
    return webview.navigate(bootstrap_url(app));
}

}  // namespace

// Prepares the main web view: the two host filters, the bootstrap URL, the text of the
// initialisation script, and the setup that runs these steps and reports any failure. A failure or
// exception in the setup ends in a blocking error box, not in a throw.
std::vector<std::string> main_resource_filters() {
    return {"https://" + std::string(build_settings::main_host) + "/*",
            "https://" + std::string(build_settings::app_host) + "/*"};
}

std::string bootstrap_url(const App& app) { return app.desktop().local_origin() + std::string(kBootstrapPage); }

std::string main_webview_init_script() {
    // Each origin is quoted by json_string_literal, so the array is valid script text whatever the
    // hosts are.
    const std::string share_origins = "[" + json_string_literal("https://" + std::string(build_settings::share_host_first)) +
                                      "," + json_string_literal("https://" + std::string(build_settings::share_host_second)) +
                                      "]";
    // Only a link whose origin is in the array and whose path is exactly "/s/" plus one segment is
    // redirected. For example, "/s/abc" matches but "/s/abc/def" does not, and links that carry
    // credentials or are already handled are left alone.
    return "// The marker makes the front end save files through a blob URL whose fragment names the file; the client's download handler takes that download over.\n"
           "// Direct links to installers (exe and APK files) stay inside the client as well, where the download handler shows progress and completion notices.\n"
           "// Only cloud-drive share links still go to the system browser, because their pages need a login or list several files.\n"
           "window.__QUORVANE_DESKTOP__ = true;\n"
           "document.addEventListener(\"click\", (event) => {\n"
           "  const target = event.target;\n"
           "  const link = target && typeof target.closest === \"function\" ? target.closest(\"a[href]\") : null;\n"
           "  if (!link || event.defaultPrevented) return;\n"
           "  let url;\n"
           "  try { url = new URL(link.href); } catch (_) { return; }\n"
           "  if (url.username || url.password) return;\n"
           "  if (!" + share_origins + ".includes(url.origin) || !/^\\/s\\/[^/]+$/.test(url.pathname)) return;\n"
           "  event.preventDefault();\n"
           "  window.location.href = url.href;\n"
           "});\n";
}

void setup_main_webview(App& app, ResourceHandler handler, WebView& webview) {
    Result<void> outcome;
    // The exception is turned into a failed outcome, so the setup step never sees a throw; a web
    // view that is only partly set up is left as it is.
    try {
        outcome = set_up(app, std::move(handler), webview);
    } catch (const std::exception& e) {
        outcome = fail(std::string(e.what()));
    } catch (...) {
        outcome = fail("unknown error");
    }
    if (!outcome) {
        app.dialogs().show_error_blocking(std::string(kWebviewFailureTitle),
                                          std::string(kWebviewFailureText) + "\n" + outcome.error().message);
    }
}

}  // namespace wrenholm
