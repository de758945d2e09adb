/*
 * Supplies the scripts the client adds to WebView2 documents and reads what became of a script it
 * ran. webview2_script_outcome turns the call's status and result into a Result, using the thrown
 * exception's name and message when the script failed.
 */
#include "platform/win/webview2_scripts.h"

#include "framework/webview.h"
#include "platform/win/com_ref.h"
#include "platform/win/webview2_error.h"
#include "platform/win/webview2_text.h"

namespace wrenholm {

// The script is built once, and every call returns that same string.
const std::string& webview2_transport_script() {
    // postMessage is taken before any page script runs, so a page that replaces chrome.webview later
    // cannot divert its own messages; post itself cannot be replaced, but the object stays open for the
    // page bridge's settle function.
    static const std::string script = R"js((() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const postMessage = webview.postMessage.bind(webview);
  const transport = {};
  Object.defineProperty(transport, "post", {
    value: function post(text) { postMessage(String(text)); },
    enumerable: true, writable: false, configurable: false,
  });
  Object.defineProperty(window, "__WRENHOLM_IPC__", {
    value: transport, enumerable: false, writable: false, configurable: false,
  });
})();
)js";
    return script;
}

std::string top_frame_only(std::string_view script) {
    std::string wrapped = "if (window === window.top) {\n";
    wrapped.append(script);
    wrapped.append("\n}\n");
    return wrapped;
}

Result<void> webview2_script_outcome(HRESULT status, ICoreWebView2ExecuteScriptResult* result) {
    if (FAILED(status)) return fail(script_not_handed_error(webview2_error("ExecuteScriptWithResult", status).message));
    BOOL succeeded = TRUE;
    // A missing result, or one whose success cannot be read, counts as success; only a reported
    // failure goes on.
    if (result == nullptr || FAILED(result->get_Succeeded(&succeeded)) || succeeded) return {};
    ComRef<ICoreWebView2ScriptException> exception;
    std::string text;
    if (SUCCEEDED(result->get_Exception(exception.put())) && exception) {
        const std::string name = take_webview2_text([&](LPWSTR* out) { return exception->get_Name(out); }).value_or("");
        const std::string message =
            take_webview2_text([&](LPWSTR* out) { return exception->get_Message(out); }).value_or("");
        // The name and message are joined by ": " only when both are present: "TypeError" and "x
        // is undefined" give "TypeError: x is undefined", and either one alone stands as it is.
        text = name.empty() || message.empty() ? name + message : name + ": " + message;
    }
    if (text.empty()) return fail("the script threw");
    return fail("the script threw " + text);
}

}  // namespace wrenholm
