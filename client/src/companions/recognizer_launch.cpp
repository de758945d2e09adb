/*
 * Builds the command that starts the speech recogniser for the running system. On Windows it runs
 * powershell.exe from under the SystemRoot environment value, with the embedded script passed
 * encoded. On Linux it runs an absolute program path taken from an environment override or from
 * the build setting, with no arguments.
 */
#include "companions/recognizer_launch.h"

#include <utility>

#include "build_settings.h"
#include "companions/recognizer_script.h"

namespace wrenholm {

ProcessCommand powershell_recognizer_command(std::string_view system_root) {
    std::string program(system_root);
    // A separator is added only when the root lacks one, so "C:\Windows" becomes
    // "C:\Windows\System32/...".
    if (!program.ends_with('/') && !program.ends_with('\\')) program += '\\';
    program += "System32/WindowsPowerShell/v1.0/powershell.exe";
    return ProcessCommand{std::move(program),
                          {"-NoProfile", "-NonInteractive", "-EncodedCommand",
                           powershell_encoded_command(recognizer_script())}};
}

std::optional<ProcessCommand> configured_recognizer_command(std::optional<std::string> override_path,
                                                            std::string_view build_setting) {
    std::string program = override_path && !override_path->empty() ? std::move(*override_path)
                                                                    : std::string(build_setting);
    // Only a path starting with '/' is accepted. A non-empty relative override is refused
    // outright, not replaced by the build setting.
    if (!program.starts_with('/')) return std::nullopt;
    return ProcessCommand{std::move(program), {}};
}

std::optional<ProcessCommand> windows_recognizer_command(const ProcessLauncher& processes) {
    auto system_root = processes.environment_variable(kSystemRootVariable);
    if (!system_root) return std::nullopt;
    return powershell_recognizer_command(*system_root);
}

std::optional<ProcessCommand> linux_recognizer_command(const ProcessLauncher& processes) {
    return configured_recognizer_command(processes.environment_variable(kRecognizerOverrideVariable),
                                         build_settings::speech_recognizer);
}

std::optional<ProcessCommand> recognizer_command(OsFamily system, const ProcessLauncher& processes) {
    // Linux, and any value this switch does not name, takes the Linux lookup.
    switch (system) {
        case OsFamily::Windows:
            return windows_recognizer_command(processes);
        case OsFamily::Linux:
            break;
    }
    return linux_recognizer_command(processes);
}

}  // namespace wrenholm
