/*
 * Implements the access-line commands of the bootstrap page: it reads and stores the chosen line,
 * builds a line's online front-end URL and opens or closes the line selector window. Each page
 * command first passes bootstrap_page_guard. get_client_line reads through read_settings_file,
 * which returns a write that has not finished before the file on disk. select_client_line checks
 * everything before it writes, and it moves the main window only in the write's callback. Windows
 * are closed through a task posted to the loop, so the close happens after the calling command has
 * returned.
 */
#include "shell/access_lines.h"

#include <memory>
#include <optional>

#include "base/json.h"
#include "base/url.h"
#include "base/utf8.h"
#include "shell/settings_file.h"
#include "build_settings.h"
#include "context/runtime_authority.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

// Only the path is compared, so any query passes, for example "desktop-bootstrap.html?choose=1" as
// opened by open_line_selector.
constexpr std::string_view kBootstrapPath = "/desktop-bootstrap.html";

// The match is exact: a stored "edgeone\n" passes after get_client_line trims it, but a
// differently cased value does not.
bool is_line(std::string_view value) { return value == kLineEdgeone || value == kLineCloudflare; }

// Closing a window from inside a call of its own page would tear its web view down under the
// running message handler; the close waits for the loop instead, after the command has returned.
void close_after_this_call(App& app, std::string label) {
    // The label is moved into the task so it outlives the caller's string. The window is looked up
    // again when the task runs, so a window that is already gone is skipped.
    app.post([&app, label = std::move(label)] {
        if (const std::shared_ptr<Window> window = app.window(label)) (void)window->close();
    });
}

// The guard of the three line commands, against the origin this desktop serves local pages on.
Result<void> bootstrap_page_guard(App& app, std::string_view window_label, std::string_view page_url) {
    return is_local_bootstrap_page(app.desktop().local_origin(), window_label, page_url);
}

}  // namespace

std::optional<std::string> online_front_end_url(std::string_view line, std::string_view version) {
    std::string_view host;
    if (line == kLineEdgeone) {
        host = build_settings::app_host;
    } else if (line == kLineCloudflare) {
        host = build_settings::main_host;
    } else {
        return std::nullopt;
    }
    return "https://" + std::string(host) + "/?clientVersion=" + std::string(version);
}

std::string line_hosts_script(std::string_view main_host, std::string_view app_host) {
    // json_string_literal quotes and escapes each name and host, so the object literal stays well
    // formed whatever the build settings hold.
    return "window.__WRENHOLM_LINE_HOSTS__ = Object.freeze({" + json_string_literal(kLineCloudflare) + ": " +
           json_string_literal(main_host) + ", " + json_string_literal(kLineEdgeone) + ": " +
           json_string_literal(app_host) + "});\n";
}

Result<void> is_local_bootstrap_page(std::string_view local_origin, std::string_view window_label,
                                     std::string_view page_url) {
    const auto url = Url::parse(page_url);
    // The && chain stops at a failed parse, so the origin and path checks only see a parsed URL.
    // Both windows pass here; cancel_client_line then narrows the check to the selector.
    const bool passes = url && has_local_app_scheme_and_host(*url, local_origin) && url->pathname() == kBootstrapPath &&
                        (window_label == kLineSelectorLabel || window_label == kMainWindowLabel);
    if (!passes) return fail("只允许本地线路选择窗口执行此操作");
    return {};
}

Result<std::filesystem::path> client_line_path(App& app) {
    auto folder = WRENHOLM_TRY_TAKE(app.app_data_dir());
    return folder / kClientLineFile;
}

Result<std::string> get_client_line(App& app, std::string_view window_label, std::string_view page_url) {
    WRENHOLM_TRY(bootstrap_page_guard(app, window_label, page_url));
    auto path = WRENHOLM_TRY_TAKE(client_line_path(app));
    // A missing, unreadable or damaged file is no failure: the line is then the default.
    std::string stored;
    // A line that was just chosen but is not yet on disk is already seen here. Content that is not
    // valid UTF-8 counts as nothing stored.
    if (const auto content = read_settings_file(app, path); content && is_valid_utf8(*content)) {
        stored = std::string(trim_unicode_whitespace(*content));
    }
    // For example, "  cloudflare  " trims to a line and is returned, while "abc" or an empty file
    // gives the default, kLineEdgeone.
    return is_line(stored) ? stored : std::string(kLineEdgeone);
}

void select_client_line(App& app, std::string_view window_label, std::string_view page_url, const std::string& line,
                        std::function<void(Result<void>)> done) {
    // Each refusal calls done at once, before select_client_line returns, and no write is queued.
    const auto refused = [&done](Error error) { done(fail(std::move(error))); };
    if (auto page = bootstrap_page_guard(app, window_label, page_url); !page) return refused(page.error());
    // The URL is built before the write, so a value that is no line is never stored.
    const auto target = online_front_end_url(line, app.version());
    if (!target) return refused(Error("不支持的线路"));
    const auto url = Url::parse(*target);
    if (!url) return refused(Error("线路地址无效"));
    // The main window is checked here and again in the callback, because it may close while the
    // write runs.
    if (!app.window(std::string(kMainWindowLabel))) return refused(Error("主窗口不存在"));
    const auto path = client_line_path(app);
    if (!path) return refused(path.error());
    if (!path->has_parent_path()) return refused(Error("保存目录无效"));

    // The main window leaves for the online front end only once the choice is stored.
    write_settings_file(app, *path, line,
                        [&app, label = std::string(window_label), href = url->href(),
                         done = std::move(done)](Result<void> written) {
                            // After a failed write nothing is navigated and done gets the write's
                            // own error.
                            if (!written) return done(std::move(written));
                            const std::shared_ptr<Window> main = app.window(std::string(kMainWindowLabel));
                            if (!main) return done(fail("主窗口不存在"));
                            // If navigation fails, the line stays stored but no window is closed
                            // or shown.
                            if (auto navigated = main->webview().navigate(href); !navigated) {
                                return done(std::move(navigated));
                            }
                            // The label is compared as a captured copy, since window_label may no
                            // longer be valid once the write ends.
                            if (label == kLineSelectorLabel) {
                                close_after_this_call(app, std::string(kLineSelectorLabel));
                                show_main_window(app);
                            } else if (label == kMainWindowLabel && started_by_autostart(app.args())) {
                                // The bootstrap of an autostarted client: the main window stays hidden, as
                                // autostart left it.
                            } else {
                                show_main_window(app);
                            }
                            done({});
                        });
}

Result<void> cancel_client_line(App& app, std::string_view window_label, std::string_view page_url) {
    WRENHOLM_TRY(bootstrap_page_guard(app, window_label, page_url));
    if (window_label != kLineSelectorLabel) return fail("当前不是线路选择窗口");
    close_after_this_call(app, std::string(window_label));
    return {};
}

Result<void> open_line_selector(App& app) {
    // An existing selector is restored, shown and focused, in that order; the first failure is
    // returned.
    if (const std::shared_ptr<Window> existing = app.window(std::string(kLineSelectorLabel))) {
        WRENHOLM_TRY(existing->unminimize());
        WRENHOLM_TRY(existing->show());
        return existing->set_focus();
    }
    WindowSpec spec;
    spec.label = std::string(kLineSelectorLabel);
    // A relative page URL marked as not external; the choose=1 query still passes the guard, which
    // checks only the path.
    spec.url = "desktop-bootstrap.html?choose=1";
    spec.url_is_external = false;
    spec.title = "萤石课苑 · 切换访问线路";
    spec.size = {560, 620};
    spec.min_size = LogicalSize{360, 420};
    WRENHOLM_TRY(app.desktop().create_window(spec));
    return {};
}

}  // namespace wrenholm
