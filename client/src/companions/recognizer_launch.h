#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "framework/process.h"
#include "framework/system.h"

namespace wrenholm {

// Where the recogniser is looked for (Windows: under kSystemRootVariable).
inline constexpr std::string_view kRecognizerOverrideVariable = "WRENHOLM_SPEECH_RECOGNIZER";

// Windows: powershell.exe under the system root, running the embedded script as an encoded command.
[[nodiscard]] ProcessCommand powershell_recognizer_command(std::string_view system_root);

// Linux: the program named by the environment override, else the build setting. Each must be an
// absolute path; a relative override is refused rather than looked up anywhere. Nothing when
// neither names a program.
[[nodiscard]] std::optional<ProcessCommand> configured_recognizer_command(std::optional<std::string> override_path,
                                                                          std::string_view build_setting);

// Each system's recogniser, from the environment the launcher's children inherit; nothing when it
// cannot be located. Windows reads "SystemRoot"; Linux reads the override, else the build setting.
[[nodiscard]] std::optional<ProcessCommand> windows_recognizer_command(const ProcessLauncher& processes);
[[nodiscard]] std::optional<ProcessCommand> linux_recognizer_command(const ProcessLauncher& processes);

// The recogniser of the system the client runs on.
[[nodiscard]] std::optional<ProcessCommand> recognizer_command(OsFamily system, const ProcessLauncher& processes);

}  // namespace wrenholm
