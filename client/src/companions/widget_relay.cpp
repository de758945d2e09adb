#include "companions/widget_relay.h"

#include <algorithm>
#include <array>
#include <memory>

#include "base/utf8.h"
#include "companions/pet_widget_window.h"
#include "shell/window_helpers.h"

namespace wrenholm {
namespace {

constexpr std::size_t kSessionIdMaxChars = 80;
constexpr std::size_t kVoiceTextMaxChars = 200;
constexpr std::size_t kStudentIdMaxBytes = 200;
constexpr std::size_t kMaxSelections = 100;

const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool is_one_of(const std::string* value, std::initializer_list<std::string_view> allowed) {
    return value != nullptr && std::ranges::find(allowed, std::string_view(*value)) != allowed.end();
}

bool is_session_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool has_valid_session_id(const Json& command) {
    const std::string* id = string_member(command, "sessionId");
    return id != nullptr && !id->empty() && id->size() <= kSessionIdMaxChars && std::ranges::all_of(*id, is_session_id_char);
}

bool is_student_id(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.size() <= kStudentIdMaxBytes;
}

bool has_valid_voice_text(const Json& command) {
    const std::string* text = string_member(command, "text");
    return text != nullptr && is_valid_utf8(*text) && code_point_count(*text) <= kVoiceTextMaxChars;
}

bool has_valid_selection(const Json& command) {
    if (const Json* student = json_member(command, "studentId"); student != nullptr && is_student_id(*student)) return true;
    const Json* selections = json_member(command, "selections");
    return selections != nullptr && selections->is_array() && selections->size() <= kMaxSelections &&
           std::ranges::all_of(*selections, is_student_id);
}

}  // namespace

bool is_valid_widget_command(const Json& command) {
    if (!command.is_object()) return false;
    const std::string* type_text = string_member(command, "type");
    if (type_text == nullptr) return false;
    const std::string_view type = *type_text;
    if (type == "tools" || type == "garden" || type == "sidebar" || type == "homework") return true;
    if (type == "sidebar-snapshot") {
        return is_one_of(string_member(command, "period"), {"day", "week", "month", "total"}) &&
               is_one_of(string_member(command, "rankingType"), {"group", "individual"});
    }
    if (type == "voice-start" || type == "voice-cancel") return has_valid_session_id(command);
    if (type == "voice-result") return has_valid_session_id(command) && has_valid_voice_text(command);
    if (type == "voice-select") return has_valid_session_id(command) && has_valid_selection(command);
    return false;
}

std::string widget_command_script(const Json& given) {
    // Pages get what another page sent as our writer renders it: object members in byte order of their keys.
    const Json command = with_keys_sorted(given);
    const Json* session = command.is_object() ? json_member(command, "sessionId") : nullptr;
    const std::string session_json = to_json_compact_script_safe(session != nullptr ? *session : Json(nullptr));
    // What the command function throws is the page's own; only a document without the bridge (the blank
    // page the main window shows until its first page commits) throws here, for the relay to answer.
    return "if(window.__petWidgetCommand){try{window.__petWidgetCommand(" + to_json_compact_script_safe(command) +
           ")}catch(error){console.error(error)}}else{const bridge=window.__WRENHOLM__&&window.__WRENHOLM__.core;"
           "if(bridge&&typeof bridge.invoke==='function'){"
           "Promise.resolve().then(()=>bridge.invoke('pet_widget_feedback',{feedback:{sessionId:" +
           session_json + ",error:" + json_string_literal(kMainPageNotReady) +
           "}})).catch(()=>{})}else{throw new Error('no page to take the widget command')}}";
}

Json main_page_not_ready_feedback(const Json& command) {
    const Json* session = command.is_object() ? json_member(command, "sessionId") : nullptr;
    Json feedback = Json::object();
    feedback["sessionId"] = session != nullptr ? *session : Json(nullptr);
    feedback["error"] = std::string(kMainPageNotReady);
    return feedback;
}

std::string widget_feedback_script(const Json& feedback) {
    return "window.__petWidgetFeedback?.(" + to_json_compact_script_safe(with_keys_sorted(feedback)) + ")";
}

Result<void> pet_widget_command(App& app, std::string_view caller_label, const Json& command) {
    if (caller_label != kWidgetWindowLabel) return fail(std::string(kWidgetCallerRefused));
    if (to_json_compact(command).size() > kWidgetCommandLimit || !is_valid_widget_command(command)) {
        return fail(std::string(kWidgetCommandRefused));
    }
    const std::shared_ptr<Window> main = app.window(std::string(kMainWindowLabel));
    if (!main) return fail(std::string(kMainWindowMissing));
    const std::string_view type = *string_member(command, "type");
    if (type == "homework" || type == "garden") show_main_window(app);
    // A command the main page cannot take (its first page not committed yet, on a loaded machine seconds
    // after the widget's) is answered here, or the widget would wait for an answer that never comes.
    main->webview().evaluate_script(
        widget_command_script(command),
        [widget = std::weak_ptr<Window>(app.window(std::string(kWidgetWindowLabel))),
         not_ready = widget_feedback_script(main_page_not_ready_feedback(command))](Result<void> outcome) {
            if (outcome) return;
            if (const auto mini = widget.lock()) mini->webview().evaluate_script(not_ready);
        });
    return {};
}

Result<void> pet_widget_feedback(App& app, std::string_view caller_label, const Json& feedback) {
    if (caller_label != kMainWindowLabel) return fail(std::string(kWidgetCallerRefused));
    if (to_json_compact(feedback).size() > kWidgetFeedbackLimit) return fail(std::string(kFeedbackTooLong));
    const std::shared_ptr<Window> mini = app.window(std::string(kWidgetWindowLabel));
    if (!mini) return fail(std::string(kWidgetWindowGone));
    mini->webview().evaluate_script(widget_feedback_script(feedback));
    return {};
}

}  // namespace wrenholm
