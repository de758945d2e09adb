#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/command_line.h"
#include "platform/win/unique_handle.h"

namespace wrenholm::test {

// The folder of the running test program; its helper programs are built beside it.
inline std::filesystem::path program_dir() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

// Names that no other run of the suites shares: kernel objects are per session, not per process.
inline std::string unique_name(const std::string& stem) {
    static int counter = 0;
    return "wrenholm-test-" + stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

// Starts a program with arguments in a working directory; the handle is the process's.
inline UniqueHandle start_program(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                                  const std::filesystem::path& cwd) {
    std::vector<std::wstring> all{program.wstring()};
    all.insert(all.end(), args.begin(), args.end());
    std::wstring line = command_line(all);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &startup,
                        &info)) {
        return {};
    }
    CloseHandle(info.hThread);
    return UniqueHandle(info.hProcess);
}

// Dispatches this thread's messages until the process ends; nullopt when it has not ended within the
// bound (a hang, not a pace).
inline std::optional<DWORD> pump_until_exit(HANDLE process, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        const DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) break;
        if (woke == WAIT_TIMEOUT || woke == WAIT_FAILED) return std::nullopt;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

// Dispatches this thread's messages until the condition holds or the bound has passed.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 50)), QS_ALLINPUT);
    }
}

inline void pump_pending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace wrenholm::test
