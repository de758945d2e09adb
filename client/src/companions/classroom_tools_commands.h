#pragma once

// The commands of the classroom-tools protocol besides the opening: four of the main page
// (publish a snapshot, acknowledge a pulse, close the float, bring the main window forward) and
// two of the float page (read the snapshot, send a tool operation). Each checks its caller's
// window label first and makes every check before its first change, so a refused call leaves the
// float and the stored snapshot as they were. Loop thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "framework/app.h"

namespace wrenholm {

inline constexpr std::size_t kToolOperationLimit = 4'095;
inline constexpr std::string_view kToolsFloatClosed = "课堂浮窗已关闭";
inline constexpr std::string_view kToolsScopeChanged = "课堂浮窗班级已变化";
inline constexpr std::string_view kUnknownToolOperation = "未知课堂工具操作";
inline constexpr std::string_view kToolsReopen = "请重新打开课堂浮窗";
inline constexpr std::string_view kToolsStale = "课堂浮窗状态已过期";
inline constexpr std::string_view kToolsMainUnavailable = "萤石课苑主窗口不可用";

Result<void> classroom_tools_publish(App& app, std::string_view caller_label, Json snapshot);
Result<void> classroom_tools_pulse_ack(App& app, std::string_view caller_label, std::uint64_t generation,
                                       std::uint64_t pulse_id);
Result<void> classroom_tools_close(App& app, std::string_view caller_label);
Result<void> classroom_tools_show_main(App& app, std::string_view caller_label);
// The stored snapshot while it is younger than six seconds, else null.
Result<Json> classroom_tools_snapshot(App& app, std::string_view caller_label);
// A tool operation of the float: "main", "close" and "layout" are handled here, the others go to
// the main page.
Result<void> classroom_tools_command(App& app, Window& caller, const Json& command);

// The script that hands a tool operation to the main page.
[[nodiscard]] std::string tool_operation_script(const Json& operation);

}  // namespace wrenholm
