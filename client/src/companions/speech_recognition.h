#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "framework/event_loop.h"
#include "framework/process.h"
#include "framework/system.h"

namespace wrenholm {

class App;
struct Invocation;

// What the page reads when a spoken score command fails, in the order the checks run.
inline constexpr std::string_view kSpeechWrongCaller = "语音调用来源无效";
inline constexpr std::string_view kSpeechBusy = "上一条语音正在识别，请稍候";
inline constexpr std::string_view kSpeechRosterInvalid = "当前班级名单无效";
inline constexpr std::string_view kSpeechRecordingTooLong = "录音过长，请控制在15秒内";
inline constexpr std::string_view kSpeechRecordingNotBase64 = "录音格式无效";
inline constexpr std::string_view kSpeechRecordingInvalid = "录音格式无效或说话时间太短";
inline constexpr std::string_view kSpeechRecognizerNotFound = "无法定位 Windows 语音服务";
inline constexpr std::string_view kSpeechRecognizerNotStarted = "无法启动本机中文语音识别";
inline constexpr std::string_view kSpeechNoInputPipe = "无法传入录音";
inline constexpr std::string_view kSpeechInputNotWritten = "录音传入失败";
inline constexpr std::string_view kSpeechTimedOut = "语音识别超时，本次未记分";
inline constexpr std::string_view kSpeechOutputUnreadable = "无法读取识别结果";
inline constexpr std::string_view kSpeechOutputInvalid = "本机语音识别未返回有效结果";
inline constexpr std::string_view kSpeechJobFailed = "语音识别进程异常";

struct RecognizerLimits {
    // The whole exchange with the recogniser, from its start to its exit, on the loop's clock.
    std::chrono::milliseconds time_limit{20000};
    // The recogniser prints one line of JSON; anything near this size is not an answer.
    std::size_t output_cap = 1024 * 1024;
};

// Checks the roster and the recording, runs the recogniser of the system the client runs on with them and returns the
// JSON value it printed (objects with their members in byte order of their keys), or the text of
// the first failing check. Blocks the calling thread for up to the time limit: run it on a worker.
// A cancelled `stop` ends the exchange early, as its time limit would (the client is closing).
[[nodiscard]] Result<Json> run_speech_recognizer(ProcessLauncher& processes, OsFamily system, const EventLoop& clock,
                                                 std::string wav,
                                                 std::vector<std::string> names, const RecognizerLimits& limits = {},
                                                 const CancelToken& stop = {});

// The answer for recogniser output that is not one JSON document.
[[nodiscard]] std::string recognizer_output_error(const Error& json_error);

// The page command: from "mini" or "main", one recognition at a time, answered when its job ends.
void pet_widget_recognize(App& app, Invocation& call);

}  // namespace wrenholm
