/*
 * Checks the embedded PowerShell recogniser script and the commands that launch a recogniser. The
 * script must use CRLF line ends, carry no byte order mark, and contain the user messages and
 * protocol names it prints and reads. powershell_encoded_command turns text into base64 of
 * UTF-16LE, which powershell_recognizer_command passes after -EncodedCommand. The command is
 * picked by system family: Windows always uses PowerShell under the system root, while Linux uses
 * an absolute override or else the build setting.
 */
#include "companions/recognizer_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "build_settings.h"
#include "companions/recognizer_launch.h"
#include "platform/sim/event_loop_sim.h"
#include "platform/sim/process_launcher_sim.h"
#include "platform/sim/sim_recorder.h"

namespace wrenholm {
namespace {

TEST(RecognizerScript, IsEmbeddedWithCrlfLineEndsAndNoByteOrderMark) {
    const std::string_view script = recognizer_script();
    ASSERT_FALSE(script.empty());
    // These three bytes are the UTF-8 byte order mark.
    EXPECT_FALSE(script.starts_with("\xEF\xBB\xBF"));
    EXPECT_TRUE(script.ends_with("\r\n"));
    // Every LF must follow a CR and every CR must come before an LF, so no bare line end of either
    // kind can slip in.
    for (std::size_t at = 0; at < script.size(); ++at) {
        if (script[at] == '\n') {
            ASSERT_TRUE(at > 0 && script[at - 1] == '\r') << "bare line feed at byte " << at;
        }
        if (script[at] == '\r') {
            ASSERT_TRUE(at + 1 < script.size() && script[at + 1] == '\n') << "bare carriage return at byte " << at;
        }
    }
    // The user's texts and the protocol's names, as the script must print and read them.
    for (const std::string_view text :
         {"请先在 Windows 语言设置中安装中文（简体）的语音识别组件", "没有收到识别文字，请等“正在听”后靠近麦克风说话",
          "中文语音识别未能完成，请检查 Windows 中文语音组件和麦克风", "'zh-CN'", "\"roster-hint\"", "\"command\"",
          "New-ScoreGrammar", "PetSpeechResult", "ConvertTo-Json -Compress", "$request.wav", "$request.names",
          "RecognizeMode.Multiple", "WaitOne(8000)", "0.4f"}) {
        EXPECT_NE(script.find(text), std::string_view::npos) << text;
    }
}

TEST(RecognizerScript, EncodedCommandIsBase64OfUtf16LittleEndian) {
    // Empty input gives empty output.
    EXPECT_EQ(powershell_encoded_command(""), "");
    // "a\r\n" in UTF-16LE is the six bytes 61 00 0D 00 0A 00, and their base64 is "YQANAAoA".
    EXPECT_EQ(powershell_encoded_command("a\r\n"), "YQANAAoA");
    // U+7ED9 takes one UTF-16 unit, written as the bytes D9 7E; two bytes need one padding
    // character, which gives "2X4=".
    EXPECT_EQ(powershell_encoded_command("给"), "2X4=");
    // The well-known form of "dir" that PowerShell's own help shows.
    EXPECT_EQ(powershell_encoded_command("dir"), "ZABpAHIA");

    const auto decoded = base64_decode(powershell_encoded_command(recognizer_script()));
    ASSERT_TRUE(decoded.has_value());
    // The decoded script must carry no UTF-16LE byte order mark.
    EXPECT_FALSE(decoded->starts_with("\xFF\xFE"));
    // The script opens with "$Err", each character followed by a zero byte, which shows the
    // encoding is little-endian.
    EXPECT_TRUE(decoded->starts_with(std::string("$\0E\0r\0r\0", 8)));
    EXPECT_TRUE(decoded->ends_with(std::string("\r\0\n\0", 4)));
}

TEST(RecognizerScript, PowerShellRunsFromTheSystemRootWithTheEncodedScript) {
    struct Case {
        std::string system_root;
        std::string program;
    };
    const std::vector<Case> cases = {
        {"C:\\Windows", "C:\\Windows\\System32/WindowsPowerShell/v1.0/powershell.exe"},
        {"C:\\Windows\\", "C:\\Windows\\System32/WindowsPowerShell/v1.0/powershell.exe"},
        {"D:/Win/", "D:/Win/System32/WindowsPowerShell/v1.0/powershell.exe"},
    };
    for (const Case& c : cases) {
        const ProcessCommand command = powershell_recognizer_command(c.system_root);
        EXPECT_EQ(command.program, c.program);
        // The arguments never depend on the system root: they are always the same four, ending in
        // the encoded script.
        EXPECT_EQ(command.arguments,
                  (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-EncodedCommand",
                                            powershell_encoded_command(recognizer_script())}));
    }
}

TEST(RecognizerLaunch, LinuxTakesAnAbsoluteOverrideElseTheBuildSetting) {
    struct Case {
        std::optional<std::string> override_path;
        std::string build_setting;
        std::optional<std::string> program;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "/usr/libexec/recognizer", "/usr/libexec/recognizer"},
        {"", "/usr/libexec/recognizer", "/usr/libexec/recognizer"},
        {"/opt/asr/bin/zh-recognizer", "/usr/libexec/recognizer", "/opt/asr/bin/zh-recognizer"},
        {"zh-recognizer", "/usr/libexec/recognizer", std::nullopt},  // never looked up in PATH
        {"./zh-recognizer", "/usr/libexec/recognizer", std::nullopt},
        {std::nullopt, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.override_path.value_or("<unset>"));
        const auto command = configured_recognizer_command(c.override_path, c.build_setting);
        ASSERT_EQ(command.has_value(), c.program.has_value());
        if (command) {
            EXPECT_EQ(command->program, *c.program);
            // On Linux the recogniser is launched with no arguments.
            EXPECT_TRUE(command->arguments.empty());
        }
    }
}

TEST(RecognizerLaunch, EachSystemFindsItsRecognizerInTheLaunchersEnvironment) {
    using Environment = std::vector<std::pair<std::string_view, std::optional<std::string>>>;
    const std::vector<std::string> powershell_arguments = {"-NoProfile", "-NonInteractive", "-EncodedCommand",
                                                           powershell_encoded_command(recognizer_script())};
    struct Case {
        const char* what;
        OsFamily system;
        Environment environment;
        std::optional<std::string> program;
    };
    const std::vector<Case> cases = {
        {"Windows: under the system root", OsFamily::Windows,
         {{kSystemRootVariable, "C:\\Windows"}, {kRecognizerOverrideVariable, "/opt/asr/zh-recognizer"}},
         "C:\\Windows\\System32/WindowsPowerShell/v1.0/powershell.exe"},
        {"Windows: no system root, whatever the override says", OsFamily::Windows,
         {{kSystemRootVariable, std::nullopt}, {kRecognizerOverrideVariable, "/opt/asr/zh-recognizer"}},
         std::nullopt},
        {"Linux: the override, not the system root", OsFamily::Linux,
         {{kSystemRootVariable, "C:\\Windows"}, {kRecognizerOverrideVariable, "/opt/asr/zh-recognizer"}},
         "/opt/asr/zh-recognizer"},
        {"Linux: the build setting without an override", OsFamily::Linux,
         {{kSystemRootVariable, std::nullopt}, {kRecognizerOverrideVariable, std::nullopt}},
         // (what the build setting names, as the table above reads it)
         configured_recognizer_command(std::nullopt, build_settings::speech_recognizer)
             .transform([](const ProcessCommand& command) { return command.program; })},
        {"Linux: a relative override", OsFamily::Linux,
         {{kSystemRootVariable, "C:\\Windows"}, {kRecognizerOverrideVariable, "zh-recognizer"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimRecorder recorder;
        EventLoopSim loop;
        // Each case gets a fresh launcher, so no variable carries over from the case before.
        ProcessLauncherSim processes{loop, recorder};
        for (const auto& [name, value] : c.environment) processes.set_environment_variable(std::string(name), value);
        const auto command = recognizer_command(c.system, processes);
        ASSERT_EQ(command.has_value(), c.program.has_value());
        if (!command) continue;
        EXPECT_EQ(command->program, *c.program);
        const bool windows = c.system == OsFamily::Windows;
        // Only Windows passes the PowerShell arguments.
        EXPECT_EQ(command->arguments, windows ? powershell_arguments : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace wrenholm
