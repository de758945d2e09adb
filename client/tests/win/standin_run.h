#pragma once

// One run of the real program beside the stand-in WebView2 runtime (webview2_standin/): the program is
// started from the copy that lies beside the stand-in, with the failures a test asks for in force from
// its first call; the test reads the stand-in's record of every WebView2 call, raises WebView2's events
// through the stand-in's message window, and finds the program's windows and boxes. Everything the
// program starts stays in a job, which ends with the run. Arguments and environment variables of the
// program's own are for tests that drive more of it (an update's install, say): a page on the maker's
// host can be reached with the stand-in's "navigate" and then send its commands with "message".

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win/program_in_job.h"
#include "win/win_temp_dir.h"
#include "win/win_test_support.h"

namespace wrenholm::test {

class StandInRun {
public:
    // `faults`: lines of the stand-in's "faults.txt" ("<subject> <method>[#N] <status>").
    explicit StandInRun(const std::vector<std::string>& faults = {}, const std::vector<std::wstring>& arguments = {},
                        const std::vector<std::pair<std::wstring, std::wstring>>& environment = {})
        : program_(start(folder_, faults, arguments, environment)) {}
    [[nodiscard]] bool started() const { return program_.started(); }
    [[nodiscard]] DWORD process_id() const { return program_.process_id(); }

    // The record so far, one line a call.
    [[nodiscard]] std::vector<std::string> record() const {
        std::ifstream in(folder_ / L"record.txt", std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }
    [[nodiscard]] bool has(std::string_view wanted) const {
        for (const auto& line : record()) {
            if (line == wanted) return true;
        }
        return false;
    }
    // Waits, within the bound, for the line.
    bool wait_for(std::string_view wanted) {
        return until([&] { return has(wanted); });
    }
    // The body of the response set on the request the test named.
    [[nodiscard]] std::string body(std::string_view name) const {
        std::ifstream in(folder_ / (std::wstring(name.begin(), name.end()) + L".body"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Hands one command to the stand-in and waits until it has run (see run_command there).
    bool command(const std::string& text) {
        HWND window = nullptr;
        const std::wstring title = std::to_wstring(process_id());
        if (!until([&] {
                window = FindWindowExW(HWND_MESSAGE, nullptr, L"WrenholmWebView2StandIn", title.c_str());
                return window != nullptr;
            })) {
            return false;
        }
        COPYDATASTRUCT data{0, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 30'000,
                                &answer) == 0) {
            return false;
        }
        return wait_for("test done " + std::to_string(++commands_));
    }

    // Waits, within the bound, until the condition holds (looking again after short pauses).
    template <class Condition>
    bool wait_until(Condition&& condition) {
        return until(std::forward<Condition>(condition));
    }

    // The exit code once the program has ended within the bound.
    std::optional<DWORD> wait_exit() {
        const auto deadline = std::chrono::steady_clock::now() + kRunBound;
        while (WaitForSingleObject(program_.process(), 50) == WAIT_TIMEOUT) {
            (void)program_.output();
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(program_.process(), &code);
        return code;
    }
    // What the program wrote to its standard error and output so far.
    const std::string& error_output() { return program_.output(); }

    // The program's top-level windows of one class, with their titles.
    [[nodiscard]] std::vector<std::pair<HWND, std::wstring>> windows(const wchar_t* window_class) const {
        struct Search {
            DWORD process;
            const wchar_t* window_class;
            std::vector<std::pair<HWND, std::wstring>> found;
        } search{process_id(), window_class, {}};
        EnumWindows(
            [](HWND window, LPARAM context) -> BOOL {
                auto* wanted = reinterpret_cast<Search*>(context);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t name[256] = {};
                GetClassNameW(window, name, 256);
                if (owner == wanted->process && std::wstring_view(name) == wanted->window_class) {
                    wchar_t title[256] = {};
                    GetWindowTextW(window, title, 256);
                    wanted->found.emplace_back(window, title);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    // Waits for the program's message box with this title; returns it and the text it shows.
    std::optional<std::pair<HWND, std::wstring>> wait_for_box(const std::wstring& title) {
        std::optional<std::pair<HWND, std::wstring>> box;
        until([&] {
            for (const auto& [window, text] : windows(L"#32770")) {
                if (text == title) box = std::pair{window, box_text(window)};
            }
            return box.has_value();
        });
        return box;
    }

private:
    // A bound for a hang, not a pace.
    static constexpr std::chrono::seconds kRunBound{60};

    // Looks again whenever the program may have gone on (it ends, or a short pause passes), within the
    // bound; false when the condition did not come.
    template <class Condition>
    bool until(Condition&& condition) {
        const auto deadline = std::chrono::steady_clock::now() + kRunBound;
        for (;;) {
            (void)program_.output();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (WaitForSingleObject(program_.process(), 20) == WAIT_OBJECT_0) {
                (void)program_.output();
                return condition();
            }
        }
    }

    // The longest static text of the box: its message (the icon is a static control too).
    static std::wstring box_text(HWND box) {
        std::wstring longest;
        EnumChildWindows(
            box,
            [](HWND child, LPARAM context) -> BOOL {
                wchar_t name[64] = {};
                GetClassNameW(child, name, 64);
                if (_wcsicmp(name, L"Static") != 0) return TRUE;
                std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
                const int length = GetWindowTextW(child, text.data(), static_cast<int>(text.size()));
                text.resize(static_cast<std::size_t>(length));
                auto* best = reinterpret_cast<std::wstring*>(context);
                if (text.size() > best->size()) *best = text;
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&longest));
        return longest;
    }
    // The copy of the program beside the stand-in, started with the stand-in's folder named and the
    // failures the test asks for in force from its first call.
    static ProgramInJob start(const WinTempDir& folder, const std::vector<std::string>& faults,
                              const std::vector<std::wstring>& arguments,
                              std::vector<std::pair<std::wstring, std::wstring>> environment) {
        {
            std::ofstream out(folder / L"faults.txt");
            for (const auto& fault : faults) out << fault << "\n";
        }
        environment.emplace_back(L"WRENHOLM_WEBVIEW2_STANDIN", folder.path().wstring());
        return ProgramInJob(program_dir() / L"webview2-standin" / L"wrenholm-launcher.exe", arguments, environment);
    }

    WinTempDir folder_;
    ProgramInJob program_;
    int commands_ = 0;
};

}  // namespace wrenholm::test
