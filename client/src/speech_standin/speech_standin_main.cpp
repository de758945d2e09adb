// A stand-in for a speech recogniser, for Linux, where the client has no system recogniser to run.
// It speaks the recogniser's protocol: one JSON object {"names": [...], "wav": "<Base64>"} on
// standard input, one line of JSON on standard output. By default it answers that no
// simplified-Chinese recogniser is installed, without reading its input, as the Windows script
// does on a system without one. WRENHOLM_SPEECH_STANDIN_MODE selects the behaviours that tests need.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "base/json.h"

namespace {

constexpr std::string_view kNoRecognizer = "本机没有安装中文（简体）语音识别程序，暂时无法使用语音记分";
constexpr std::string_view kNotCompleted = "中文语音识别未能完成，请检查本机中文语音识别程序和麦克风";

void print_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_error(std::string_view text) {
    wrenholm::Json answer = wrenholm::Json::object();
    answer["error"] = std::string(text);
    print_line(wrenholm::to_json_compact(answer));
}

std::string read_input() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

[[noreturn]] void wait_forever() {
    for (;;) ::pause();
}

// "canned": a fixed answer naming the roster's first student, so a test sees its input arrived.
int answer_canned() {
    const auto request = wrenholm::parse_json_strict(read_input());
    if (!request || !request->is_object() || !request->contains("wav") || !(*request)["wav"].is_string() ||
        !request->contains("names") || !(*request)["names"].is_array() || (*request)["names"].empty() ||
        !(*request)["names"][0].is_string()) {
        print_error(kNotCompleted);
        return 0;
    }
    wrenholm::Json answer = wrenholm::Json::object();
    answer["text"] = (*request)["names"][0].get<std::string>() + "加两分";
    answer["confidence"] = 0.875;
    print_line(wrenholm::to_json_compact(answer));
    return 0;
}

// "orphan": leaves a process of its own group behind that holds standard output open, and exits.
int leave_orphan() {
    const pid_t pid = ::fork();
    if (pid == 0) wait_forever();
    if (const char* pid_file = std::getenv("WRENHOLM_SPEECH_STANDIN_PID_FILE"); pid_file != nullptr && pid > 0) {
        std::ofstream(pid_file) << pid << '\n';
    }
    return 0;
}

}  // namespace

int main() {
    const char* mode_variable = std::getenv("WRENHOLM_SPEECH_STANDIN_MODE");
    const std::string_view mode = mode_variable != nullptr ? mode_variable : "";
    if (mode.empty()) {
        print_error(kNoRecognizer);
        return 0;
    }
    if (mode == "canned") return answer_canned();
    if (mode == "invalid") {
        read_input();
        print_line("识别结果：张小明加两分");
        return 0;
    }
    if (mode == "hang") {
        read_input();
        wait_forever();
    }
    if (mode == "stall") wait_forever();
    if (mode == "flood") {
        read_input();
        const std::string block(64 * 1024, ' ');
        for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), stdout);
        print_line("{}");
        return 0;
    }
    if (mode == "orphan") return leave_orphan();
    std::fprintf(stderr, "unknown WRENHOLM_SPEECH_STANDIN_MODE: %s\n", mode_variable);
    return 2;
}
