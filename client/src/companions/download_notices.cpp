/*
 * Builds the page scripts for a download's notices and reports a finished download. Each notice is
 * a fixed JavaScript function text applied to one JSON object, so names and messages reach the
 * page only as a serialised argument, never as code. The spinner and result scripts agree on the
 * box id and on a pill id made from the prefix plus the display name, which is how the result
 * script finds and removes the pill the spinner made. report_download_finished evaluates the
 * result script on the loop thread, then asks the file manager on a worker and posts the answer
 * back to the loop.
 */
#include "companions/download_notices.h"

#include "base/json.h"
#include "base/path_text.h"
#include "base/utf8.h"
#include "companions/download_names.h"
#include "framework/app.h"

namespace wrenholm {
namespace {

// Creates the box (once per page) and the pill of one display name (one per name).
constexpr std::string_view kSpinnerFunction =
    R"JS((function(d){var doc=document;var box=doc.getElementById(d.boxId);)JS"
    R"JS(if(!box){box=doc.createElement("div");box.id=d.boxId;)JS"
    R"JS(box.style.cssText="position:fixed;bottom:24px;left:50%;transform:translateX(-50%);z-index:2147483647;display:flex;flex-direction:column;gap:8px;align-items:center;pointer-events:none;font-family:system-ui,sans-serif;";)JS"
    R"JS((doc.body||doc.documentElement).appendChild(box);)JS"
    R"JS(var style=doc.createElement("style");style.textContent="@keyframes kwtSpin{to{transform:rotate(360deg)}}";)JS"
    R"JS((doc.head||doc.documentElement).appendChild(style);})JS"
    R"JS(if(doc.getElementById(d.pillId))return;)JS"
    R"JS(var pill=doc.createElement("div");pill.id=d.pillId;)JS"
    R"JS(pill.style.cssText="display:flex;align-items:center;gap:10px;background:#1f2937;color:#fff;padding:10px 18px;border-radius:999px;font-size:14px;box-shadow:0 4px 16px rgba(0,0,0,.25);";)JS"
    R"JS(var spinner=doc.createElement("span");)JS"
    R"JS(spinner.style.cssText="width:14px;height:14px;border:2px solid rgba(255,255,255,.35);border-top-color:#fff;border-radius:50%;animation:kwtSpin .8s linear infinite;flex:none;";)JS"
    R"JS(var text=doc.createElement("span");text.textContent=d.text;)JS"
    R"JS(pill.appendChild(spinner);pill.appendChild(text);box.appendChild(pill);}))JS";

// Removes the pill of the name and, while the box exists, fades a toast in, then out and away.
constexpr std::string_view kResultFunction =
    R"JS((function(d){var doc=document;var pill=doc.getElementById(d.pillId);)JS"
    R"JS(if(pill)pill.remove();var box=doc.getElementById(d.boxId);if(!box)return;)JS"
    R"JS(var toast=doc.createElement("div");)JS"
    R"JS(toast.style.cssText="display:flex;align-items:center;gap:10px;background:"+d.background+";color:#fff;padding:10px 18px;border-radius:999px;font-size:14px;box-shadow:0 4px 16px rgba(0,0,0,.25);opacity:0;transition:opacity .25s;";)JS"
    R"JS(toast.textContent=d.message;box.appendChild(toast);)JS"
    R"JS(requestAnimationFrame(function(){toast.style.opacity="1";});)JS"
    R"JS(setTimeout(function(){toast.style.opacity="0";setTimeout(function(){toast.remove();},300);},d.ms);}))JS";

// Appends "(", the serialised object and ");" to the function text, giving an immediately called
// expression: a function f and {"a":1} give f({"a":1});.
std::string call_with(std::string_view function, const Json& data) {
    std::string script(function);
    script += '(';
    script += to_json_compact_script_safe(data);
    script += ");";
    return script;
}

// Two downloads with the same display name share one pill id, so the spinner script's early return
// shows a single pill for both and the first result removes it.
std::string pill_id(std::string_view display_name) { return std::string(kDownloadPillIdPrefix) + std::string(display_name); }

// What the file manager is asked to show: the file selected, or the download folder when the web view
// named no file.
bool reveal(App& app, const std::optional<std::filesystem::path>& saved) {
    // A present, non-empty path asks for that file to be selected; an absent or empty one falls
    // back to the download folder. The result is true only when the system call returned a value.
    if (saved && !saved->empty()) return app.system().reveal_file(*saved).has_value();
    return app.system().show_download_folder().has_value();
}

}  // namespace

std::string download_spinner_script(std::string_view display_name) {
    Json data = Json::object();
    data["boxId"] = kDownloadBoxId;
    data["pillId"] = pill_id(display_name);
    data["text"] = "正在下载 " + std::string(display_name) + "…";
    return call_with(kSpinnerFunction, data);
}

std::string download_result_script(std::string_view display_name, bool success, std::string_view message) {
    Json data = Json::object();
    data["boxId"] = kDownloadBoxId;
    data["pillId"] = pill_id(display_name);
    data["background"] = success ? kSuccessToastColour : kFailureToastColour;
    // The script's timer reads `ms` as a plain number, so the duration is sent as its millisecond
    // count (5000 on success, 4000 on failure).
    data["ms"] = (success ? kSuccessToastTime : kFailureToastTime).count();
    data["message"] = message;
    return call_with(kResultFunction, data);
}

std::string download_result_message(std::string_view url, const std::optional<std::filesystem::path>& saved,
                                    bool success) {
    if (!success) return std::string(kDownloadFailedText);
    std::string name;
    // The saved file's own name wins, passed through utf8_lossy; a path with no file name, or one
    // that yields an empty text, falls back to the URL's display name.
    if (saved && saved->has_filename()) name = utf8_lossy(utf8_from_path(saved->filename()));
    if (name.empty()) name = download_display_name(url);
    return std::string(kDownloadSavedPrefix) + name;
}

void show_download_spinner(WebView& view, std::string_view url) {
    view.evaluate_script(download_spinner_script(download_display_name(url)));
}

void report_download_finished(App& app, WebView* view, std::string_view url,
                              const std::optional<std::filesystem::path>& saved, bool success, RevealDone done) {
    // The toast needs a page; without a view, only the reveal step below runs.
    if (view != nullptr) {
        view->evaluate_script(
            download_result_script(download_display_name(url), success, download_result_message(url, saved, success)));
    }
    // A failed download never reaches the file manager, and `done` is called directly here rather
    // than posted.
    if (!success) {
        if (done) done(false);
        return;
    }
    // `app` is captured by reference, so the App must outlive this task; `saved` is copied and
    // `done` moved in. The reveal runs on the worker and its result is posted back, so `done`
    // always runs on the loop thread.
    app.spawn([&app, saved, done = std::move(done)] {
        const bool opened = reveal(app, saved);
        if (done) app.post([done, opened] { done(opened); });
    });
}

}  // namespace wrenholm
