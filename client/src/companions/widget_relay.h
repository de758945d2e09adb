#pragma once

// The relay between the widget page ("mini") and the main page ("main"): widget commands are
// checked here before the main page sees them, and the main page's feedback goes back to the
// widget. Neither page's answer is awaited. Loop thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {

inline constexpr std::size_t kWidgetCommandLimit = 32'768;
inline constexpr std::size_t kWidgetFeedbackLimit = 262'144;
inline constexpr std::string_view kWidgetCommandRefused = "浮窗指令无效";
inline constexpr std::string_view kMainWindowMissing = "请先打开鹪林苑";
inline constexpr std::string_view kFeedbackTooLong = "反馈过长";
inline constexpr std::string_view kMainPageNotReady = "请先进入鹪林苑并登录";

// The shape rule of a widget command (the size is checked apart): an object whose "type" is one of
// the widget's kinds, with the members that kind requires.
[[nodiscard]] bool is_valid_widget_command(const Json& command);

// From "mini": checks the command, brings the main window forward for "homework" and "garden", and
// hands the command to the main page.
Result<void> pet_widget_command(App& app, std::string_view caller_label, const Json& command);

// From "main": hands the feedback to the widget page.
Result<void> pet_widget_feedback(App& app, std::string_view caller_label, const Json& feedback);

// The script run in the main page: its command function when it has one, else the widget is told
// through the page bridge that the main page is not ready; a document without the bridge throws, and
// the relay tells the widget so itself. Built only from the JSON writer's output.
[[nodiscard]] std::string widget_command_script(const Json& command);

// What the widget is told when the main page cannot take its command: the command's session, if any.
[[nodiscard]] Json main_page_not_ready_feedback(const Json& command);

[[nodiscard]] std::string widget_feedback_script(const Json& feedback);

}  // namespace wrenholm
