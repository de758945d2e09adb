#pragma once

// The stand-in WebView2 runtime's bookkeeping, shared by all its objects in one process: the record of
// every call, the failures a test asked for, and the message window through which a test drives events.
//
// The folder that WRENHOLM_WEBVIEW2_STANDIN names holds:
// - "faults.txt", written by the test before the start: one failure a line, "<subject> <method> <status>",
//   where the status is a hexadecimal HRESULT and the method may end in "#N" to fail only its N-th call;
//   a status "held" on a "completion" keeps that completion back (a runtime slow to start) until the
//   test's "release" command;
// - "record.txt", written here: one line a call, "<subject> <method>[ <detail>][ -> <status>]", details
//   with CR, LF, backslash and control bytes escaped;
// - "<name>.body": the body of the response set on the request the test called <name>.
// Subjects: "loader", "environment", "view<N>" (the N-th controller asked for and its web view), and the
// names the test gives the events it raises. A test finds the window by its class and the process id as
// its title, and sends it one command a WM_COPYDATA (UTF-8); see run_command in standin_runtime.cpp.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenholm::standin {

inline constexpr const wchar_t* kStandInWindowClass = L"WrenholmWebView2StandIn";

[[nodiscard]] std::string narrow(const wchar_t* text);
[[nodiscard]] std::wstring wide(std::string_view text);
[[nodiscard]] std::string escaped(std::string_view text);
[[nodiscard]] std::string status_text(HRESULT status);
// A copy in task memory, as WebView2 hands texts out.
[[nodiscard]] LPWSTR task_text(std::string_view text);

class Session {
public:
    using Command = std::function<void(const std::string&)>;

    // The process's one session, made on first use on the loop thread.
    static Session& get();

    // Records a call; returns the failure a test asked for, if any (and records it on the same line).
    std::optional<HRESULT> call(const std::string& subject, std::string_view method, std::string_view detail = {});
    // Records a line that is no call: what the stand-in did itself.
    void note(const std::string& subject, std::string_view what);
    void add_fault(const std::string& subject, const std::string& method, HRESULT status);
    // Runs a function after the current message, as WebView2 delivers its completions and events.
    void later(std::function<void()> run);
    // As later, for the completion "<subject> completion", unless the test holds it back: then it waits
    // for release (and "<subject> completion held" is recorded).
    void complete_later(const std::string& subject, std::function<void()> run);
    // Lets a completion held back go, as later does; recorded when there was none.
    void release(const std::string& subject);
    void set_command_handler(Command handler) { on_command_ = std::move(handler); }
    void write_body(const std::string& name, const std::string& bytes);
    int next_view() { return ++views_; }

private:
    Session();
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void write_line(const std::string& line);

    struct Fault {
        HRESULT status;
        int nth;  // 0: every call
    };
    std::filesystem::path folder_;
    HANDLE record_ = INVALID_HANDLE_VALUE;
    HWND window_ = nullptr;
    std::multimap<std::string, Fault> faults_;  // by "<subject> <method>"
    std::map<std::string, int> counts_;
    std::map<std::string, std::function<void()>> held_;  // by subject; empty until the completion comes
    Command on_command_;
    int views_ = 0;
};

}  // namespace wrenholm::standin
