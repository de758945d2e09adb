#include "companions/speech_recognition.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "base/base64.h"
#include "companions/recognizer_launch.h"
#include "companions/speech_input.h"
#include "companions/speech_state.h"
#include "framework/app.h"
#include "framework/invocation.h"

namespace wrenholm {
namespace {

inline constexpr std::string_view kSpeechStateMissing = "state `SpeechState` used before it was registered";

Result<Json> refuse(std::string_view text) { return fail(std::string(text)); }

// What one recognition job owns until it ends: the claim on the one slot and the call's reply. The
// slot is given back before the answer goes out, so the page may call again straight away; a job
// that never ran or never answered (it threw, or the pool dropped it) answers as failed.
class RecognitionJob {
public:
    RecognitionJob(std::shared_ptr<SpeechState> state, SpeechState::Claim claim, Reply reply)
        : state_(std::move(state)), claim_(std::move(claim)), reply_(std::move(reply)) {}
    ~RecognitionJob() { finish(refuse(kSpeechJobFailed)); }
    RecognitionJob(const RecognitionJob&) = delete;
    RecognitionJob& operator=(const RecognitionJob&) = delete;

    void finish(Result<Json> answer) {
        claim_.reset();
        reply_.answer(std::move(answer));
    }

private:
    std::shared_ptr<SpeechState> state_;  // outlives the claim
    std::optional<SpeechState::Claim> claim_;
    Reply reply_;
};

}  // namespace

std::string recognizer_output_error(const Error& /*json_error*/) { return std::string(kSpeechOutputInvalid); }

Result<Json> run_speech_recognizer(ProcessLauncher& processes, OsFamily system, const EventLoop& clock, std::string wav,
                                   std::vector<std::string> names, const RecognizerLimits& limits,
                                   const CancelToken& stop) {
    if (!is_valid_roster(names)) return refuse(kSpeechRosterInvalid);
    // The length is checked before any decoding, so an oversized text costs nothing.
    if (wav.size() > kMaxSpeechWavBase64Bytes) return refuse(kSpeechRecordingTooLong);
    const auto file = base64_decode(wav);
    if (!file) return refuse(kSpeechRecordingNotBase64);
    if (!is_speech_wav(*file)) return refuse(kSpeechRecordingInvalid);

    const auto command = recognizer_command(system, processes);
    if (!command) return refuse(kSpeechRecognizerNotFound);
    auto started = processes.start(*command);
    if (!started) return refuse(kSpeechRecognizerNotStarted);
    // Dropping the child on any path below terminates whatever of it still runs.
    const std::unique_ptr<ChildProcess> child = std::move(*started);
    // The limit covers the whole exchange: a child that never reads its input runs out of it too.
    const ProcessDeadline deadline = clock.now() + limits.time_limit;
    if (!child->has_input()) return refuse(kSpeechNoInputPipe);

    Json input = Json::object();
    input["names"] = std::move(names);
    input["wav"] = std::move(wav);
    const auto written = child->write_input(to_json_compact(input), limits.output_cap, deadline, stop);
    if (!written) {
        child->terminate();
        return refuse(kSpeechInputNotWritten);
    }
    if (*written == InputOutcome::deadline_passed) {
        child->terminate();
        return refuse(kSpeechTimedOut);
    }
    // A child that closed its input early may still have answered (the Windows script does not
    // read its input when no recogniser is installed), so its output is read either way.
    const auto exit = child->wait(limits.output_cap, deadline, stop);
    if (!exit) {
        child->terminate();
        return refuse(kSpeechOutputUnreadable);
    }
    switch (exit->outcome) {
    case ExitOutcome::deadline_passed:
        child->terminate();
        return refuse(kSpeechTimedOut);
    case ExitOutcome::output_over_cap:
        child->terminate();
        return refuse(kSpeechOutputInvalid);
    case ExitOutcome::exited:
        break;
    }
    auto parsed = parse_json_strict(exit->output);
    if (!parsed) return fail(recognizer_output_error(parsed.error()));
    // The page sees the answer as our writer renders it: object members in byte order of their keys.
    return with_keys_sorted(*parsed);
}

void pet_widget_recognize(App& app, Invocation& call) {
    auto wav = call.arg<std::string>("wav");
    if (!wav) return call.reply.reject(std::move(wav.error().message));
    auto names = call.arg<std::vector<std::string>>("names");
    if (!names) return call.reply.reject(std::move(names.error().message));
    if (call.window_label != "mini" && call.window_label != "main") {
        return call.reply.reject(std::string(kSpeechWrongCaller));
    }
    const auto state = app.state<SpeechState>();
    if (!state) return call.reply.reject(std::string(kSpeechStateMissing));
    auto claim = state->try_claim();
    if (!claim) return call.reply.reject(std::string(kSpeechBusy));

    auto job = std::make_shared<RecognitionJob>(state, std::move(*claim), call.reply);
    app.spawn([&app, job, wav = std::move(*wav), names = std::move(*names), stop = app.closing()]() mutable {
        Result<Json> answer = refuse(kSpeechJobFailed);
        try {
            answer = run_speech_recognizer(app.processes(), app.system().os_family(), app.loop(), std::move(wav),
                                           std::move(names), {}, stop);
        } catch (const std::exception&) {
            answer = refuse(kSpeechJobFailed);
        }
        job->finish(std::move(answer));
    });
}

}  // namespace wrenholm
