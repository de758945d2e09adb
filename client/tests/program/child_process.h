#pragma once

// A program started by the smoke test, read line by line. Every wait is for an event (a line, the end
// of the output, the end of the process) up to a deadline; nothing sleeps for a fixed time.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"

namespace wrenholm::program_test {

using Clock = std::chrono::steady_clock;
using Environment = std::map<std::string, std::string>;

// This process's environment as a map, to start children with changes.
[[nodiscard]] Environment current_environment();

class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH) with exactly this environment. Its standard output comes to
    // this object; its standard error goes to the log file (appended), or with an empty path joins the
    // standard output. It gets SIGTERM should this process die first. Empty on failure, with the
    // reason in `error`.
    static std::optional<ChildProcess> start(const std::vector<std::string>& argv, const Environment& environment,
                                             const std::filesystem::path& stderr_log, std::string& error);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A process still running is stopped and reaped, as stop() does.
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Every line read so far, in order, without line breaks.
    [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }

    // The index of the first line at or after `from` that satisfies the test, reading more lines as
    // they come until the deadline; empty at the deadline or once the output has ended without one.
    std::optional<std::size_t> wait_for_line(const std::function<bool(const std::string&)>& test, std::size_t from,
                                             Clock::time_point deadline);
    // Reads until the output ends (every process holding it has closed it); false at the deadline.
    bool read_to_end(Clock::time_point deadline);
    [[nodiscard]] bool output_ended() const { return !output_; }

    // The raw wait status once the process has ended; empty at the deadline.
    std::optional<int> wait(Clock::time_point deadline);
    // Stops the process if it still runs (SIGTERM, then SIGKILL when it does not end) and reaps it.
    void stop();
    // True while the process exists and has not ended (an ended child that is not reaped is no longer
    // running).
    [[nodiscard]] bool running() const;
    // Sends the signal; one sent so is no crash when the process dies of it.
    void signal(int number);

    // Once the process has been reaped having died of a signal that this object did not send it, the
    // line that says so, which was also printed on standard error when it was reaped:
    // "wrenholm-smoke-client (pid 4711) died of signal 11 (SIGSEGV)". A test that compares the exit
    // status would show the crash only as a number, one that never looks not at all; scripts/test runs
    // no test again whose output holds "died of signal".
    [[nodiscard]] const std::optional<std::string>& crash() const { return crash_; }

private:
    ChildProcess(pid_t pid, std::string name, UniqueFd output)
        : pid_(pid), name_(std::move(name)), output_(std::move(output)) {}
    // Reads what is available, waiting for it until the deadline; false at the deadline or the end.
    bool read_more(Clock::time_point deadline);
    // Notes how the reaped process ended.
    void reaped(int status);

    pid_t pid_ = -1;
    std::string name_;  // argv[0]'s file name, for the crash line
    bool reaped_ = false;
    std::uint64_t sent_signals_ = 0;  // bit N: signal N was sent
    std::optional<std::string> crash_;
    UniqueFd output_;
    std::string partial_;
    std::vector<std::string> lines_;
};

// A short text for a raw wait status: "exit code 0", "signal 6 (SIGABRT)".
[[nodiscard]] std::string describe_status(int status);

}  // namespace wrenholm::program_test
