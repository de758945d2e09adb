// A stand-in child for the process adapter's suites (Wine has no PowerShell).
//   child_probe echo              copies standard input to standard output, then exits 0
//   child_probe flood <bytes>     writes that many bytes before reading anything, then echoes
//   child_probe sleep             never reads, never exits
//   child_probe spawn-and-sleep   starts "child_probe sleep", prints its process id, never exits
//   child_probe args ...          prints the System port's arguments after the program path, one a line
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win/command_line.h"
#include "platform/win/process_arguments_win.h"
#include "platform/win/system_win.h"
#include "platform/win/wide_text.h"

namespace {

void write_all(const std::string& bytes) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += written) {
        if (!WriteFile(out, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written, nullptr)) return;
    }
}

void echo() {
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        write_all(std::string(buffer, got));
    }
}

}  // namespace

int main() {
    using namespace wrenholm;
    const std::vector<std::string> args = process_arguments_win();
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "echo") {
        echo();
        return 0;
    }
    if (mode == "args") {
        const std::vector<std::string> seen = SystemWin().args();
        std::string lines;
        for (std::size_t i = 1; i < seen.size(); ++i) lines += seen[i] + "\n";
        write_all(lines);
        return 0;
    }
    if (mode == "flood" && args.size() > 2) {
        write_all(std::string(std::stoul(args[2]), 'x'));
        echo();
        return 0;
    }
    if (mode == "spawn-and-sleep") {
        std::wstring self(32768, L'\0');
        self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
        std::wstring line = command_line({self, L"sleep"});
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            return 2;
        }
        write_all(std::to_string(info.dwProcessId) + "\n");
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    if (mode == "sleep" || mode == "spawn-and-sleep") Sleep(INFINITE);
    return 2;
}
